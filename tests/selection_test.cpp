#include "select/selection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "read/reader.h"
#include "runner.h"
#include "select/scan.h"
#include "write/sink.h"

namespace {

// The source as a stream: a regular file (which the reader maps) or a pipe
// (which it reads), for sources that fit in a pipe's buffer.
std::FILE* sourcestream(const std::string& source, bool pipe) {
  if (pipe) {
    int fds[2];
    if (makepipe(fds) != 0) return nullptr;
    const long n = writeto(fds[1], source.data(), source.size());
    EXPECT_EQ(n, static_cast<long>(source.size()));
    closefile(fds[1]);
    return fdopen(fds[0], "rb");
  }
  std::FILE* in = tempstream();
  std::fwrite(source.data(), 1, source.size(), in);
  std::rewind(in);
  return in;
}

// What the scan writes for source (all of it, as if its first line had been
// taken already) with the criteria of args.
std::string body(const std::string& source, std::vector<std::string> args,
                 std::size_t blocksize = 0, bool pipe = false) {
  const Criteria c = criteria(std::move(args));
  std::FILE* in = sourcestream(source, pipe);
  Reader reader(fileno(in), blocksize);
  Selector sel(c);
  const std::string text = sunk([&](Sink& out) {
    std::uint16_t sourcecrc;
    EXPECT_EQ(scansource(reader, sel, out, nullptr, sourcecrc), Status::ok);
  });
  std::fclose(in);
  return text;
}

// The same, one line at a time through the plainest path: every line read
// on its own, judged and written by itself.
std::string plainbody(const std::string& source, std::vector<std::string> args) {
  const Criteria c = criteria(std::move(args));
  std::string out;
  Selector sel(c);
  std::size_t start = 0;
  while (start < source.size() && source[start] != '\x1a') {
    const std::size_t lf = source.find('\n', start);
    const std::size_t stop = lf == std::string::npos ? source.size() : lf + 1;
    const std::string line = source.substr(start, stop - start);
    start = stop;
    const unsigned acts = sel.select(line);
    if (acts & closebefore) out += ";\r\n";
    if (acts & copyline) {
      std::size_t k = line.size();
      while (k > 0 && (line[k - 1] == '\r' || line[k - 1] == '\n')) --k;
      out += line.substr(0, k) + "\r\n";
    }
    if (acts & closeafter) out += ";\r\n";
  }
  return out;
}

// Joins lines with the CR LF that every line of an extract ends in.
std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

std::string lf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Zones 1, 2 and 21 (a prefix of each other), net 100 in each.
const std::vector<std::string> nodelist = {
    "Zone,1,Z1",         ",1,z1node",  "Region,10,R10", ",1,r10node",     "Host,100,N100",
    ",1,n100node",       "Hub,2,hub",  ",3,n100node3",  "Host,101,N101",  ",1,n101node",
    "Region,11,R11",     "Host,110,N110", ",1,n110node", "Zone,2,Z2",     "Region,20,R20",
    "Host,100,N2_100",   ",1,n2_100node", "Zone,21,Z21", "Host,100,N21_100", ",1,n21_100node",
};

struct Case {
  std::vector<std::string> args;
  std::vector<std::string> want;
};

void check(const std::vector<Case>& cases, const std::vector<std::string>& source = nodelist) {
  for (const Case& c : cases)
    EXPECT_EQ(body(lf(source), c.args), crlf(c.want)) << ::testing::PrintToString(c.args);
}

TEST(Selection, EachFormCopiesItsBranch) {
  check({
      // A net runs to the next Host; net 100 of every zone matches.
      {{"N100"},
       {"Host,100,N100", ",1,n100node", "Hub,2,hub", ",3,n100node3", ";", "Host,100,N2_100",
        ",1,n2_100node", ";", "Host,100,N21_100", ",1,n21_100node"}},
      // ... and to the next Region.
      {{"N101"}, {"Host,101,N101", ",1,n101node", ";"}},
      // A region runs through its nets to the next Region ...
      {{"r10"},
       {"Region,10,R10", ",1,r10node", "Host,100,N100", ",1,n100node", "Hub,2,hub", ",3,n100node3",
        "Host,101,N101", ",1,n101node", ";"}},
      // ... or the next Zone.
      {{"R11"}, {"Region,11,R11", "Host,110,N110", ",1,n110node", ";"}},
      // A zone runs through regions and nets to the next Zone.
      {{"Z2"}, {"Zone,2,Z2", "Region,20,R20", "Host,100,N2_100", ",1,n2_100node", ";"}},
      // A bare number copies only the block under its own line.
      {{"10"}, {"Region,10,R10", ",1,r10node", ";"}},
      {{"101"}, {"Host,101,N101", ",1,n101node", ";"}},
      {{"21"}, {"Zone,21,Z21", ";"}},
      // A segment still open at the end of the source gets no ";".
      {{"Z21"}, {"Zone,21,Z21", "Host,100,N21_100", ",1,n21_100node"}},
  });
}

TEST(Selection, AnEndingLineMayOpenTheNextSegment) {
  check({
      {{"N100", "N101"},
       {"Host,100,N100", ",1,n100node", "Hub,2,hub", ",3,n100node3", ";", "Host,101,N101",
        ",1,n101node", ";", "Host,100,N2_100", ",1,n2_100node", ";", "Host,100,N21_100",
        ",1,n21_100node"}},
  });
}

TEST(Selection, ZonesCompareByEqualityNotPrefix) {
  check({
      // Zone 2 is context for a zone-2 net; zone 21 is neither context nor
      // a place where the zone-2 entry opens net 100.
      {{"n2:100"}, {"Zone,2,Z2", ";", "Host,100,N2_100", ",1,n2_100node", ";"}},
      {{"n21:100"}, {"Zone,21,Z21", ";", "Host,100,N21_100", ",1,n21_100node"}},
      // Before the first Zone line no qualified entry can open a segment.
      {{"r2:10"}, {"Zone,2,Z2", ";"}},
      {{"R1:10"},
       {"Zone,1,Z1", ";", "Region,10,R10", ",1,r10node", "Host,100,N100", ",1,n100node",
        "Hub,2,hub", ",3,n100node3", "Host,101,N101", ",1,n101node", ";"}},
  });
}

TEST(Selection, AnEntryFailingItsZoneDoesNotHideLaterEntries) {
  check({
      {{"n1:100", "n2:100"},
       {"Zone,1,Z1", ";", "Host,100,N100", ",1,n100node", "Hub,2,hub", ",3,n100node3", ";",
        "Zone,2,Z2", ";", "Host,100,N2_100", ",1,n2_100node", ";"}},
      {{"n2:100", "N100"},
       {"Host,100,N100", ",1,n100node", "Hub,2,hub", ",3,n100node3", ";", "Zone,2,Z2", ";",
        "Host,100,N2_100", ",1,n2_100node", ";", "Host,100,N21_100", ",1,n21_100node"}},
  });
}

TEST(Selection, IncludeAllZonesWritesEveryZoneAsContext) {
  check({
      {{"-i"}, {"Zone,1,Z1", ";", "Zone,2,Z2", ";", "Zone,21,Z21", ";"}},
      // The next Zone line opens its own segment, with no ";" after it.
      {{"Z1", "Z2", "-i"},
       {"Zone,1,Z1", ",1,z1node", "Region,10,R10", ",1,r10node", "Host,100,N100", ",1,n100node",
        "Hub,2,hub", ",3,n100node3", "Host,101,N101", ",1,n101node", "Region,11,R11",
        "Host,110,N110", ",1,n110node", ";", "Zone,2,Z2", "Region,20,R20", "Host,100,N2_100",
        ",1,n2_100node", ";", "Zone,21,Z21", ";"}},
      {{"N110", "-i"},
       {"Zone,1,Z1", ";", "Host,110,N110", ",1,n110node", ";", "Zone,2,Z2", ";", "Zone,21,Z21", ";"}},
  });
  // The entry's own key never opens a segment.
  check({{{"-i"}, {}}}, {"I,1,looks_like_a_key", ",1,node"});
}

TEST(Selection, CommentsAreDroppedButBareSemicolonsInsideSegmentsWithLf) {
  const std::vector<std::string> source = {";S header", "Host,1,N1", ";S note", ";", ",1,node",
                                           ";", "Host,2,N2"};
  check({{{"N1"}, {"Host,1,N1", ";", ",1,node", ";", ";"}}}, source);
  // With CR LF a bare ";" line is ";\r\n", not ";\n", and is dropped too.
  std::string crlfsource;
  for (const auto& l : source) crlfsource += l + "\r\n";
  EXPECT_EQ(body(crlfsource, {"N1"}), crlf({"Host,1,N1", ",1,node", ";"}));
}

TEST(Selection, CrLfAndLfSourcesGiveTheSameExtract) {
  std::string crlfsource;
  for (const auto& l : nodelist) crlfsource += l + "\r\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"Z1"}, {"r10", "-i"}, {"n2:100", "101"}})
    EXPECT_EQ(body(crlfsource, args), body(lf(nodelist), args)) << ::testing::PrintToString(args);
}

TEST(Selection, ZoneLineWithoutCommaEndsTheZoneAtTheLineEnd) {
  // The line end is not part of the zone, so zone 3 is found by n3:5.
  EXPECT_EQ(body("Zone,3\r\nHost,5,N5\r\n,1,x\r\n", {"n3:5"}),
            crlf({"Zone,3", ";", "Host,5,N5", ",1,x"}));
  // A Zone line with nothing after "Zone," keeps the current zone.
  EXPECT_EQ(body("Zone,3\nZone,\nHost,5,N5\n", {"n3:5"}), crlf({"Zone,3", ";", "Zone,", ";", "Host,5,N5"}));
}

TEST(Selection, LinesAreReadWholeHoweverLong) {
  // A long comment must not be cut into pieces that are tested as lines.
  const std::string comment = ";S " + std::string(252, 'x') + "Host,1,sneaked_in";
  EXPECT_EQ(body(lf({comment, "Host,2,N2"}), {"N1"}, 64), "");
  // A line of 254 characters with CR LF stays one line.
  const std::string node = "," + std::string(253, 'n');
  EXPECT_EQ(body("Host,1,N1\r\n" + node + "\r\n", {"N1"}, 64), crlf({"Host,1,N1", node}));
  // Far longer than the read buffer.
  const std::string huge = ",2," + std::string(100000, 'h');
  EXPECT_EQ(body(lf({"Host,1,N1", huge, ",3,x"}), {"N1"}, 64), crlf({"Host,1,N1", huge, ",3,x"}));
}

TEST(Selection, TheEndOfFileByteEndsTheSource) {
  EXPECT_EQ(body("Host,1,N1\r\n,1,x\r\n\x1a", {"N1"}), crlf({"Host,1,N1", ",1,x"}));
  EXPECT_EQ(body("Host,1,N1\n\x1aHost,1,again\n,2,after\n", {"N1"}), crlf({"Host,1,N1"}));
  // Anywhere but at the start of a line it is an ordinary byte.
  EXPECT_EQ(body("Host,1,N1\n,1,a\x1a" "b\n", {"N1"}), crlf({"Host,1,N1", ",1,a\x1a" "b"}));
}

TEST(Selection, ALastLineWithoutLineEndGetsOne) {
  EXPECT_EQ(body("Host,1,N1\n,1,last", {"N1"}), crlf({"Host,1,N1", ",1,last"}));
  EXPECT_EQ(body("Host,1,N1\n,1,x\nHost,2,dropped", {"N1"}), crlf({"Host,1,N1", ",1,x", ";"}));
}

TEST(Selection, BytesPassThroughUnchanged) {
  const std::string node = std::string(",1,\0nul", 7) + "\x80\xfe\xff" + "cr\rinside";
  EXPECT_EQ(body(lf({"Host,1,N1", node}), {"N1"}), crlf({"Host,1,N1", node}));
}

TEST(Selection, KeysAreCaseSensitiveAndEndInAComma) {
  check({{{"N34"}, {}}}, {"Host,342,N342", ",1,x"});
  check({{{"N342"}, {}}}, {"host,342,N342", ",1,x"});
}

TEST(Selection, EmptySourceGivesEmptyBody) {
  EXPECT_EQ(body("", {"Z1"}), "");
}

TEST(Selection, LinesAtTheEdgesOfTheFastScanAreSeen) {
  // A line that starts right after a block of sixteen bytes, in the short
  // tail of the data, or straddling blocks. The first line of the data is
  // read the slow way; the fast scan starts after it.
  const std::string first = ",0,z\r\n";
  const std::string node16 = ",1,aaaaaaaaaaa\r\n";
  const std::string node14 = node16.substr(0, 14);
  ASSERT_EQ(node16.size(), 16u);
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "mapped");
    EXPECT_EQ(body(first + node16 + "Host,100,x\r\n", {"N100"}, 4096, pipe), crlf({"Host,100,x"}));
    EXPECT_EQ(body(first + node16 + node16 + "Host,100,x\r\n,2,b\r\n", {"N100"}, 4096, pipe),
              crlf({"Host,100,x", ",2,b"}));
    EXPECT_EQ(body("Host,100,x\r\n" + node16 + ";S\r\n" + node16, {"N100"}, 4096, pipe),
              crlf({"Host,100,x", node14, node14}));
    EXPECT_EQ(body("Host,100,x\r\n" + node16 + ",2,bb\r\r\n" + node16, {"N100"}, 4096, pipe),
              crlf({"Host,100,x", node14, ",2,bb", node14}));
    EXPECT_EQ(body("Host,100,x\r\n" + node16 + node16 + ";S\r\n", {"N100"}, 4096, pipe),
              crlf({"Host,100,x", node14, node14}));
  }
}

TEST(Selection, FastPathsAgreeWithTheLineByLinePath) {
  // Random nodelists with every kind of line end, long and empty lines and
  // stray bytes, through the batched and skipping scan with tiny windows
  // and buffers (so lines straddle refills), mapped and piped, against the
  // plain path.
  std::mt19937 rng(12345);
  const std::vector<std::string> heads = {"Zone,1,", "Zone,2,", "Region,10,", "Region,20,", "Host,100,",
                                          "Host,200,", "Hub,5,", ",1,", ",2,", "Pvt,3,", ";S ", ";",
                                          "", "ZZ", "Hx", "R", "\x1a"};
  const std::vector<std::string> ends = {"\r\n", "\r\n", "\r\n", "\r\n", "\n", "\r\r\n", "\r", ""};
  const std::vector<std::vector<std::string>> argsets = {
      {"Z1"}, {"Z1", "Z2"}, {"r10"}, {"N100"}, {"100"}, {"n2:200", "-i"}, {"R20", "N100", "Z2"}, {"-i"}};
  for (int round = 0; round < 1000; ++round) {
    std::string source;
    const int lines = static_cast<int>(rng() % 60);
    for (int k = 0; k < lines; ++k) {
      std::string head = heads[rng() % heads.size()];
      if (head == "\x1a" && rng() % 4) head = ",9,";
      std::string text(rng() % (rng() % 8 == 0 ? 300 : rng() % 2 ? 40 : 8), 'x');
      for (char& ch : text)
        if (rng() % 20 == 0) ch = "\r\0_,\x80Z"[rng() % 6];
      source += head + text;
      if (k + 1 < lines || rng() % 2) source += ends[rng() % (ends.size() - 2)];
      else source += ends[ends.size() - 2 + rng() % 2];
    }
    const auto& args = argsets[rng() % argsets.size()];
    const std::string want = plainbody(source, args);
    const bool pipe = source.size() < 60000 && rng() % 2;
    for (std::size_t block : {16u, 64u, 4096u}) {
      const std::string got = body(source, args, block, pipe);
      ASSERT_EQ(got, want) << "round " << round << " block " << block << " pipe " << pipe << "\nsource "
                           << ::testing::PrintToString(source) << "\nargs " << ::testing::PrintToString(args);
    }
  }
}

TEST(Linetest, IsAPrefixTest) {
  EXPECT_EQ(linetest("Host,1,", "Host,1,x"), 1);
  EXPECT_EQ(linetest("Host,1,", "Host,1,"), 1);
  EXPECT_EQ(linetest("Host,1,", "Host,12,"), 0);
  EXPECT_EQ(linetest("Host,1,", "Host"), 0);
  EXPECT_EQ(linetest("Host", "host,1,"), 0);
}

}  // namespace
