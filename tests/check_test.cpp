// The source's CRC check and the criteria that found nothing: the verdict
// on the screen, the exit status with and without -c, and whether the
// extract was published.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "read/statedcrc.h"
#include "runner.h"
#include "texts.h"
#include "write/screen.h"

namespace {

std::string digits5(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%05u", v);
  return buf;
}

std::string withoutcr(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}

const std::string body =
    ";S a comment\r\n"
    "Zone,5,Five_Zone,Town,Sysop,1-1,300\r\n"
    "Region,50,Fifty_Region,Town,Sysop,1-1,300\r\n"
    "Host,500,Five_Hundred,Town,Sysop,1-1,300\r\n"
    ",11,Node_Eleven,Town,Sysop,1-1,300\r\n"
    "\r\n"
    "Host,501,Five_Hundred_One,Town,Sysop,1-1,300\r\n"
    ",1,Node_One,Town,Sysop,1-1,300\r\n";
const unsigned bodycrc = bitcrc(body);
const std::string head = ";A Check List for Monday -- Day number 100 : ";

TEST(StatedCrc, IsTheLastFiveDigitsBeforeTheLineEnd) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<unsigned>>> cases = {
      {";A Day number 122 : 22374\r\n", 22374},
      {";A Day number 122 : 22374\n", 22374},
      {";A Day number 122 : 22374", 22374},
      {";A Day number 122 : 00000\r\n", 0},
      {"22374\r\n", 22374},
      {";A Day number 122 : 2237\r\n", std::nullopt},
      {";A Day number 122 : 22x74\r\n", std::nullopt},
      {";A Day number 122 : 22374 \r\n", std::nullopt},
      {"1234\r\n", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [line, want] : cases) {
    const std::optional<std::string_view> view = line ? std::optional<std::string_view>(*line) : std::nullopt;
    EXPECT_EQ(statedcrc(view), want) << ::testing::PrintToString(line);
  }
}

TEST(StatedCrc, SameInPiecesOfAnySize) {
  // CRs at the end of a piece may be data or the line end; a long first
  // line comes in pieces of the reader's buffer.
  for (const std::string& line : std::vector<std::string>{";A Day 122 : 22374\r\n", ";A x\r\r12345\r\r\n", ";A 1\r2\r3\r\n",
                                 ";A 12\r\r\r\r\r\r345\r\n", std::string(300, '\r') + "54321\n"}) {
    const std::optional<unsigned> whole = statedcrc(line);
    for (std::size_t size = 1; size <= 8; ++size) {
      StatedCrc s;
      for (std::size_t at = 0; at < line.size(); at += size) s.add(std::string_view(line).substr(at, size));
      EXPECT_EQ(s.value(), whole) << ::testing::PrintToString(line) << " in pieces of " << size;
    }
  }
  EXPECT_EQ(statedcrc(";A x\r\r12345\r\r\n"), 12345u);
  EXPECT_EQ(statedcrc(";A 1\r2\r3\r\n"), std::nullopt);
}

TEST(StatedCrc, VerdictLines) {
  EXPECT_EQ(crcverdict(22374, 22374), "Source CRC: 22374, as its first line states.\n");
  EXPECT_EQ(crcverdict(12345, 22374), "Source CRC: 12345, but its first line states 22374: the source is damaged.\n");
  EXPECT_EQ(crcverdict(12345, std::nullopt), "Source CRC: 12345; its first line states none.\n");
  EXPECT_EQ(crcverdict(7, 0), "Source CRC: 7, but its first line states 0: the source is damaged.\n");
  EXPECT_TRUE(crcholds(0, 0));
  EXPECT_FALSE(crcholds(0, std::nullopt));
}

struct SourceCase {
  std::string name;
  std::string bytes;
  std::string verdict;  // the screen line after "CRC: ..."
  bool holds;
};

std::vector<SourceCase> sources() {
  std::string changed = body;
  changed[changed.find("Node_Eleven") + 5] = 'X';
  const std::string truncated = body.substr(0, body.find("Node_One"));
  const std::string intact = head + digits5(bodycrc) + "\r\n" + body + "\x1a";
  return {
      {"intact", intact, "Source CRC: " + std::to_string(bodycrc) + ", as its first line states.\n", true},
      {"intact without 0x1A", head + digits5(bodycrc) + "\r\n" + body,
       "Source CRC: " + std::to_string(bodycrc) + ", as its first line states.\n", true},
      {"LF ends", withoutcr(intact), "Source CRC: " + std::to_string(bodycrc) + ", as its first line states.\n",
       true},
      {"one byte changed", head + digits5(bodycrc) + "\r\n" + changed + "\x1a",
       "Source CRC: " + std::to_string(bitcrc(changed)) + ", but its first line states " +
           std::to_string(bodycrc) + ": the source is damaged.\n",
       false},
      // A last line without its line end counts as it stands.
      {"truncated inside a line", head + digits5(bodycrc) + "\r\n" + truncated,
       "Source CRC: " + std::to_string(bitcrc(truncated)) + ", but its first line states " +
           std::to_string(bodycrc) + ": the source is damaged.\n",
       false},
      {"no CRC field", ";A Check List for Monday\r\n" + body,
       "Source CRC: " + std::to_string(bodycrc) + "; its first line states none.\n", false},
      {"CRC field of 00000", head + "00000\r\n" + body,
       "Source CRC: " + std::to_string(bodycrc) + ", but its first line states 0: the source is damaged.\n",
       false},
      {"empty", "", "Source CRC: 0; its first line states none.\n", false},
  };
}

const std::string blanks(79, ' ');
const std::string closing = blanks + "\nExtraction complete.  Thank-you for using SEGRAKER.\n\n";
const std::string refusal = message("Source nodelist fails its CRC check");

// What the screen shows from the CRC line on.
std::string tail(const std::string& screen) {
  const std::size_t at = screen.rfind("\nCRC: ");
  return at == std::string::npos ? screen : screen.substr(at + 1);
}

TEST(SourceCheck, VerdictStatusAndPublication) {
  for (const SourceCase& s : sources()) {
    for (const bool check : {false, true}) {
      SCOPED_TRACE(s.name + (check ? " with -c" : " without -c"));
      TempDir dir;
      writefile(dir.file("list.100"), s.bytes);
      writefile(dir.file("seg.txt"), "last week's extract\r\n");
      std::vector<std::string> args = {"-s", "list.100", "-d", "seg.txt", "Z5"};
      if (check) args.insert(args.begin(), "-check");
      const RunResult r = runsegraker(dir.path(), args);
      const bool refused = check && !s.holds;
      EXPECT_EQ(r.status, refused ? 9 : 0);
      const std::string extract = readfile(dir.file("seg.txt"));
      const std::size_t crcat = r.out.rfind("\nCRC: ");
      ASSERT_NE(crcat, std::string::npos) << r.out;
      const std::string crcline = r.out.substr(crcat + 1, r.out.find('\n', crcat + 1) - crcat);
      EXPECT_EQ(tail(r.out), crcline + s.verdict + (s.bytes.empty() ? "Not found in the source: Z5\n" : "") +
                                 (refused ? refusal : closing));
      if (refused) {
        EXPECT_EQ(extract, "last week's extract\r\n");
      } else {
        EXPECT_TRUE(extract.starts_with(";A Extracted ")) << extract;
      }
      EXPECT_EQ(readfile(dir.file("list.100")), s.bytes);
    }
  }
}

TEST(SourceCheck, QuietShowsNoVerdictButMinusCStillRefuses) {
  TempDir dir;
  writefile(dir.file("list.100"), ";A Check List\r\n" + body);
  RunResult r = runsegraker(dir.path(), {"-q", "-s", "list.100", "-d", "seg.txt", "Z5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  r = runsegraker(dir.path(), {"-q", "-c", "-s", "list.100", "-d", "new.txt", "N3422"});
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.out, refusal);
  EXPECT_FALSE(exists(dir.file("new.txt"))) << "a refused source publishes no extract";
}

TEST(SourceCheck, StreamExtractIsWrittenButTheStatusIsNine) {
  TempDir dir;
  writefile(dir.file("list.100"), ";A Check List\r\n" + body);
  const RunResult r = runsegraker(dir.path(), {"-q", "-c", "-s", "list.100", "-d", nulldevice, "Z5"});
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.out, refusal);
}

TEST(SourceCheck, TheDistributedListVerifies) {
  const std::string source = readfile(SHARED_NODELIST);
  if (source.empty()) GTEST_SKIP() << SHARED_NODELIST << " is not there";
  TempDir dir;
  const RunResult r = runsegraker(dir.path(), {"-c", "-s", SHARED_NODELIST, "-d", "seg.txt", "R11", "N342"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nSource CRC: 22374, as its first line states.\n" + closing), std::string::npos) << r.out;
}

TEST(SourceCheck, LinesLongerThanAnyBufferAreCountedAsTheyGoBy) {
  // Longer than the reader's window, in a net that is copied and outside
  // it; with LF and with CR LF ends, and CRs at the end of the long line.
  const std::string big(3 * 1024 * 1024, 'x');
  for (const std::string end : {"\r\n", "\n", "\r\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(end));
    const std::string lines = ";S " + big + end + "Zone,5,Five" + end + "Host,500,Net" + end + ",1," + big + end +
                              "Host,501,Other" + end + ",2," + big + "\r\r" + end + ",3,last";
    std::string normal;  // every line end made one CR LF, the last line as it stands
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t lf = lines.find('\n', at);
      if (lf == std::string::npos) {
        normal += lines.substr(at);
        break;
      }
      std::size_t body = lf;
      while (body > at && lines[body - 1] == '\r') --body;
      normal += lines.substr(at, body - at) + "\r\n";
      at = lf + 1;
    }
    const unsigned want = bitcrc(normal);
    TempDir dir;
    writefile(dir.file("long.100"), head + digits5(want) + end + lines);
    const RunResult r = runsegraker(dir.path(), {"-c", "-s", "long.100", "-d", "seg.txt", "N500"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nSource CRC: " + std::to_string(want) + ", as its first line states.\n"), std::string::npos)
        << r.out.substr(r.out.find("CRC:"));
  }
}

struct NotFoundCase {
  std::vector<std::string> criteria;
  std::vector<std::string> missing;
};

TEST(SourceCheck, CriteriaThatFindNothingAreNamedAsTyped) {
  const std::vector<NotFoundCase> cases = {
      {{"N500"}, {}},
      {{"N3422"}, {"N3422"}},
      {{"N500", "N3422", "r50", "R51", "z5", "Z6"}, {"N3422", "R51", "Z6"}},
      // A zone-qualified criterion is held only in its own zone.
      {{"n5:500", "n6:500", "r5:50", "r55:50"}, {"n6:500", "r55:50"}},
      // A bare number is held by its Zone, its Region or its Net.
      {{"5", "50", "501", "11"}, {"11"}},
      {{"6:500", "5:500"}, {"6:500"}},
      // Held although another criterion's segment already took the line.
      {{"Z5", "R50", "N501"}, {}},
      // Twice typed, twice named; -i is no criterion here.
      {{"N9", "-i", "N9"}, {"N9", "N9"}},
      {{"-i"}, {}},
  };
  const std::string source = head + digits5(bodycrc) + "\r\n" + body + "\x1a";
  for (const NotFoundCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.criteria));
    TempDir dir;
    writefile(dir.file("list.100"), source);
    std::vector<std::string> args = {"-s", "list.100", "-d", "seg.txt"};
    args.insert(args.end(), c.criteria.begin(), c.criteria.end());
    const RunResult r = runsegraker(dir.path(), args);
    EXPECT_EQ(r.status, 0);
    std::string want = "Source CRC: " + std::to_string(bodycrc) + ", as its first line states.\n";
    for (const std::string& m : c.missing) want += "Not found in the source: " + m + "\n";
    const std::size_t at = r.out.find("Source CRC: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at), want + closing);
  }
}

}  // namespace
