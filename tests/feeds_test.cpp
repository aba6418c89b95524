// Every way the reader can bring a list in (read into buffers, mapped a
// window at a time, mapped whole), with helper threads and without, must
// give the same extract, screen, kept list and source CRC: the table that
// lets the next change of strategy be made without fear. The unit rows run
// in this process (and under the thread sanitizer); the end-to-end rows run
// the program, its way forced from the environment.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "diffmodel.h"
#include "platform/platform.h"
#include "progress.h"
#include "read/reader.h"
#include "runner.h"
#include "select/nodecheck.h"
#include "select/scan.h"
#include "select/selection.h"

namespace {

// A list of nets of nodes, CR LF lines with a right CRC, with what a
// reader must carry across its fills: a line longer than any buffer or
// window, runs of CRs before a line feed, a line of LF alone, and the
// 0x1A end. About `size` bytes.
std::string biglist(std::size_t size, std::uint32_t seed, bool oddlines) {
  std::mt19937 rng(seed);
  std::string list = ";A Feed test list for Friday, December 25, 2026 -- Day number 359 : 00000\r\n";
  for (int zone = 1; list.size() < size; ++zone) {
    list.append("Zone,").append(std::to_string(zone)).append(",Zone_").append(std::to_string(zone)).append(",Place,Sysop,1-1,300\r\n");
    for (int net = 1; net <= 40 && list.size() < size; ++net) {
      list.append("Host,").append(std::to_string(100 * zone + net)).append(",Net_Name,Place,Sysop,1-1-1,300,CM\r\n");
      const int nodes = 5 + static_cast<int>(rng() % 60);
      for (int node = 1; node <= nodes; ++node)
        list.append(",").append(std::to_string(node)).append(",A_Node_Name,Some_Place,A_Sysop,1-2-3-4,33600,CM,XA\r\n");
      if (oddlines && rng() % 97 == 0) list.append(";S ").append(1 + rng() % 3, '\r').append("\r\n");
      if (oddlines && rng() % 89 == 0) list += ",999,Odd_End,Place,Sysop,1-1,300\n";
    }
    if (oddlines && zone == 2) list.append(";S ").append(1500000 + rng() % 100000, 'x').append("\r\n");
  }
  return stampcrc(list + "\x1a");
}

struct Way {
  const char* name;
  ::Way way;
  bool threads;
};

const Way ways[] = {
    {"buffered, threads", ::Way::buffered, true},   {"buffered, no threads", ::Way::buffered, false},
    {"windows, threads", ::Way::windows, true},     {"windows, no threads", ::Way::windows, false},
    {"whole, threads", ::Way::whole, true},         {"whole, no threads", ::Way::whole, false},
};

struct Cut {
  std::string extract;
  std::uint16_t crc = 0;        // of the extract, as the writer counts it
  std::uint16_t sourcecrc = 0;  // of the source, as the scan counts it
};

Cut cut(Reader& in, const std::vector<std::string>& args) {
  const Criteria c = criteria(args);
  Selector sel(c);
  Cut got;
  got.extract = sunk([&](Sink& out) { EXPECT_EQ(scansource(in, sel, out, nullptr, got.sourcecrc), Status::ok); }, &got.crc);
  return got;
}

TEST(Feeds, EveryWayGivesTheSameCutAndSourceCrc) {
  // Windows of a few pages, so that a small list takes many fills and the
  // next window is mapped ahead; a list large enough for the source CRC's
  // thread (4 MiB); criteria that copy most of it, or pass most of it over.
  const std::size_t page = pagesize() > 0 ? pagesize() : 4096;
  struct Case {
    const char* what;
    std::string list;
    std::vector<std::string> args;
    std::size_t block;
  };
  const std::string plain = biglist(6u << 20, 1, false), odd = biglist(6u << 20, 2, true);
  const Case cases[] = {
      {"one net passed over to", plain, {"N3020"}, 0},
      {"two zones copied", plain, {"Z2", "Z3"}, 4 * page},
      {"odd lines, a net and a zone", odd, {"N305", "Z4"}, 2 * page},
      {"odd lines, the zone of the long line", odd, {"Z2"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = c.list.substr(c.list.find('\n') + 1);
    const int fd = tempfd(body);
    Cut want;
    bool first = true;
    for (const Way& w : ways) {
      SCOPED_TRACE(w.name);
      {
        ASSERT_TRUE(seekto(fd, 0));
        Reader in(fd, c.block, w.way, w.threads);
        EXPECT_EQ(in.mapped(), w.way != ::Way::buffered && pagesize() > 0);
        const Cut got = cut(in, c.args);
        if (first) {
          want = got;
          first = false;
          EXPECT_EQ(want.sourcecrc, listcrc(c.list)) << "the source's CRC, as the list states it";
          EXPECT_GT(want.extract.size(), 1000u);
          continue;
        }
        EXPECT_TRUE(got.extract == want.extract) << got.extract.size() << " bytes, not " << want.extract.size();
        EXPECT_EQ(got.crc, want.crc);
        EXPECT_EQ(got.sourcecrc, want.sourcecrc);
      }
    }
    closefile(fd);
  }
}

// -v: a list for the checks' threads (past 4 MiB of lines extracted),
// sixteen zones of nets of 150 nodes, with a line that breaks a rule every few
// hundred lines, a kind of fault after another, each kind more than fifty
// times: the findings lie all over the list, in the share of every lane.
std::string checklist() {
  std::string list = ";A Check test list for Friday, December 25, 2026 -- Day number 359 : 00000\r\n";
  const char* const faults[] = {
      ",1,Again,Some_Place,A_Sysop,1-2-3-4,33600,CM,XA\r\n",       // node 1 twice
      ",5x,Bad_Number,Some_Place,A_Sysop,1-2-3-4,33600,CM\r\n",    // no number
      ",9001,A Space,Some_Place,A_Sysop,1-2-3-4,33600,CM\r\n",     // a space
      ",9002,Flags,Some_Place,A_Sysop,1-2-3-4,33600,CM,FOO,XA\r\n",  // an unknown flag
      ",9003,Nowhere,Some_Place,A_Sysop,-Unpublished-,300,CM\r\n",   // no way to reach it
      "\r\n",                                                          // an empty line
      ",9004,Short,Some_Place\r\n",                                   // too few fields
  };
  std::size_t lines = 0, fault = 0;
  for (int zone = 1; zone <= 16; ++zone) {
    list.append("Zone,").append(std::to_string(zone)).append(",Zone_").append(std::to_string(zone)).append(",Place,Sysop,1-1,300,CM\r\n");
    for (int net = 1; net <= 40; ++net) {
      list.append("Host,").append(std::to_string(100 + net)).append(",Net_Name,Place,Sysop,1-1-1,300,CM\r\n");
      for (int node = 1; node <= 150; ++node) {
        if (++lines % 197 == 0) list += faults[fault++ % std::size(faults)];
        list.append(",").append(std::to_string(node)).append(",A_Node_Name,Some_Place,A_Sysop,1-2-3-4,33600,CM,XA,V34\r\n");
      }
    }
  }
  return stampcrc(list + "\x1a");
}

TEST(Feeds, EveryWayChecksTheLinesAsOneCheckInOrderWould) {
  const std::string list = checklist();
  ASSERT_GT(list.size(), 5u << 20);
  // One check of every line after the first, in order, up to the end byte.
  NodeCheck want;
  {
    const std::vector<std::string> lines = listlines(list);
    for (std::size_t k = 1; k < lines.size() && lines[k][0] != '\x1a'; ++k) want.line(lines[k], k + 1);
  }
  const std::string report = want.report();
  ASSERT_NE(report.find("... and "), std::string::npos) << report;
  const std::string body = list.substr(list.find('\n') + 1);
  const int fd = tempfd(body);
  const std::uint16_t stated = listcrc(list);
  std::vector<std::string> zones;
  for (int zone = 1; zone <= 16; ++zone) zones.push_back(std::to_string(zone).insert(0, 1, 'Z'));
  for (const Way& w : ways) {
    // Lanes only where the reader allows threads: one, a few, the most
    // (each waking the next, more than a small machine has CPUs), as chosen.
    for (const unsigned lanes : w.threads ? std::vector<unsigned>{1, 3, 8, 0} : std::vector<unsigned>{0}) {
      SCOPED_TRACE(std::string(w.name) + ", lanes " + std::to_string(lanes));
      ASSERT_TRUE(seekto(fd, 0));
      Reader in(fd, 0, w.way, w.threads);
      const Criteria c = criteria(zones);
      Selector sel(c);
      NodeCheck got;
      got.lanes = lanes;
      std::uint16_t sourcecrc = 0;
      const std::string extract =
          sunk([&](Sink& out) { EXPECT_EQ(scansource(in, sel, out, nullptr, sourcecrc, &got), Status::ok); });
      EXPECT_EQ(got.report(), report);
      EXPECT_EQ(sourcecrc, stated);
    }
  }
  closefile(fd);
}

// The program itself, its way forced from the environment: the screen
// too, a source checked with -c, and the week's update with its stages.

struct Outcome {
  RunResult result;
  std::string extract;
  std::string kept;
};

TEST(Feeds, EveryWayGivesTheSameRunOfTheProgram) {
  TempDir dir;
  const std::string big = biglist(10u << 20, 3, true);
  writefile(dir.file("NODELIST.359"), big);
  std::string bad = big;
  bad[bad.find("\r\n") - 1] ^= 1;  // a stated CRC one off
  writefile(dir.file("BAD.359"), bad);
  // The week's diff: the first line for day 366, one line changed past
  // the long line, all else copied.
  const std::vector<std::string> lines = listlines(big);
  const std::size_t changed = lines.size() - 50;
  std::string newlist = ";A Feed test list for Friday, January 1, 2027 -- Day number 001 : 00000\r\n";
  for (std::size_t k = 1; k < lines.size(); ++k) newlist += k == changed ? ",1,Changed,Place,Sysop,1-1,300\r\n" : lines[k];
  newlist = stampcrc(newlist + "\x1a");
  const std::string newfirst = newlist.substr(0, newlist.find('\n') + 1);
  writefile(dir.file("NODEDIFF.001"), lines[0] + "D1\r\nA1\r\n" + newfirst + "C" + std::to_string(changed - 1) +
                                          "\r\nD1\r\nA1\r\n,1,Changed,Place,Sysop,1-1,300\r\nC" +
                                          std::to_string(lines.size() - changed - 1) + "\r\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"a net, shown", {"-c", "-s", "NODELIST.359", "-d", "out.txt", "N305"}, 0},
      {"zones copied, quiet", {"-q", "-c", "-s", "NODELIST.359", "-d", "out.txt", "Z1", "Z3"}, 0},
      {"a source that fails its CRC", {"-c", "-s", "BAD.359", "-d", "out.txt", "N305"}, 9},
      {"the week's diff, the list kept",
       {"-c", "-s", "NODELIST.359", "-u", "NODEDIFF.001", "-w", "kept.lst", "-d", "out.txt", "Z2"},
       0},
  };
  const std::vector<std::vector<std::string>> envs = {
      {},
      {"SEGRAKER_FEED=buffered"},
      {"SEGRAKER_FEED=windows"},
      {"SEGRAKER_FEED=whole"},
      {"SEGRAKER_FEED=buffered", "SEGRAKER_THREADS=0"},
      {"SEGRAKER_FEED=windows", "SEGRAKER_THREADS=0"},
      {"SEGRAKER_FEED=whole", "SEGRAKER_THREADS=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome want;
    for (std::size_t e = 0; e < envs.size(); ++e) {
      SCOPED_TRACE(e == 0 ? std::string("as chosen") : envs[e][0] + (envs[e].size() > 1 ? ", no threads" : ""));
      std::remove(dir.file("out.txt").c_str());
      std::remove(dir.file("kept.lst").c_str());
      Outcome got;
      got.result = runsegraker(dir.path(), c.args, envs[e]);
      if (exists(dir.file("out.txt"))) got.extract = readfile(dir.file("out.txt"));
      if (exists(dir.file("kept.lst"))) got.kept = readfile(dir.file("kept.lst"));
      ASSERT_EQ(got.result.status, c.status) << got.result.err;
      if (e == 0) {
        want = got;
        if (c.status == 0) {
          EXPECT_GT(want.extract.size(), 1000u);
        }
        if (!want.kept.empty()) {
          EXPECT_TRUE(want.kept == hublist(newlist)) << "the list kept is the new list, as a hub publishes it";
        }
        continue;
      }
      EXPECT_TRUE(got.result.out == want.result.out) << "the screen differs";
      EXPECT_EQ(got.result.err, want.result.err);
      EXPECT_TRUE(got.extract == want.extract) << got.extract.size() << " bytes, not " << want.extract.size();
      EXPECT_TRUE(got.kept == want.kept) << got.kept.size() << " bytes, not " << want.kept.size();
    }
  }
}

// The display of a list of many Zone, Region and Host lines, over 4 MiB so
// that the source's CRC and the writer take threads and the skips their
// widest blocks, and the lines a display must get right: names of every
// length to past the 79 columns, fewer than three commas, a NUL, LF and
// CR CR LF ends, Hub, Hold and "Hast" lines (Host by its first and third
// characters), a Host line longer than any buffer. About `size` bytes.
std::string displaylist(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto name = [&rng](std::size_t most) {
    std::string n;
    for (std::size_t k = 1 + rng() % most; k > 0; --k) n += "ab_cd_e"[rng() % 7];
    return n;
  };
  const auto end = [&rng] { return rng() % 13 == 0 ? std::string("\n") : rng() % 31 == 0 ? "\r\r\n" : "\r\n"; };
  std::string list = ";A Display test list for Friday, December 25, 2026 -- Day number 359 : 00000\r\n";
  int number = 1;
  for (int zone = 1; list.size() < size; ++zone) {
    list += "Zone," + std::to_string(zone) + "," + name(12) + ",Place,Sysop,1-1,300" + end();
    for (int region = 0; region < 30 && list.size() < size; ++region) {
      list += "Region," + std::to_string(number++) + "," + name(90) + ",Place,Sysop,1-1,300" + end();
      for (int net = 0; net < 12 && list.size() < size; ++net) {
        const int host = number++;
        switch (rng() % 16) {
          case 0: list += "Host," + std::to_string(host) + end(); break;
          case 1: list += "Host," + std::to_string(host) + "," + name(5) + end(); break;
          case 2: list += "Host," + std::to_string(host) + "," + name(9) + std::string(1, '\0') + name(9) + ",P" + end(); break;
          case 3: list += "Hast," + std::to_string(host) + ",Odd,Place" + end(); break;
          default: list += "Host," + std::to_string(host) + "," + name(100) + ",Place,Sysop,1-2-3,300,CM" + end();
        }
        for (int node = 1 + static_cast<int>(rng() % 12); node > 0; --node) {
          static const char* const kinds[] = {"", "", "", "Hub", "Pvt", "Hold", "Down"};
          list += std::string(kinds[rng() % 7]) + "," + std::to_string(node) + "," + name(20) +
                  ",Some_Place,A_Sysop,1-2-3-4,33600,CM,XA" + end();
        }
      }
    }
    if (zone == 2) list += "Host," + std::to_string(number++) + "," + std::string(1500000, 'L') + "\r\n";
  }
  return stampcrc(list + "\x1a");
}

// The screen's status lines as the display's rule gives them, line by line.
std::string statuslines(const std::string& list) {
  std::string screen, text;
  const std::vector<std::string> lines = listlines(list);
  for (std::size_t k = 1; k < lines.size(); ++k)
    if (const char end = progresstext(lines[k], text)) screen += text + end;
  return screen;
}

// gzip of text in stored blocks: a compressed source without a compressor.
std::string storedgzip(const std::string& text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char c : text) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  const auto le = [](std::string& s, std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  std::size_t at = 0;
  do {
    const std::size_t len = std::min<std::size_t>(text.size() - at, 65535);
    gz += static_cast<char>(at + len == text.size() ? 1 : 0);
    le(gz, static_cast<std::uint32_t>(len), 2);
    le(gz, static_cast<std::uint32_t>(~len & 0xFFFF), 2);
    gz.append(text, at, len);
    at += len;
  } while (at < text.size());
  le(gz, ~crc, 4);
  le(gz, static_cast<std::uint32_t>(text.size()), 4);
  return gz;
}

TEST(Feeds, EveryWayShowsTheStatusLineOfEveryLineAsTheRuleDoes) {
  TempDir dir;
  const std::string list = displaylist(6u << 20, 4);
  writefile(dir.file("DISPLAY.359"), list);
  writefile(dir.file("DISPLAY.359.gz"), storedgzip(list));
  const std::string want = statuslines(list);
  ASSERT_GT(want.size(), 4000u * (screenwidth + 1));
  struct Feed {
    const char* what;
    std::vector<std::string> env;
    const char* source;
    bool piped;
  };
  const std::vector<Feed> feeds = {
      {"as chosen", {}, "DISPLAY.359", false},
      {"buffered", {"SEGRAKER_FEED=buffered"}, "DISPLAY.359", false},
      {"windows", {"SEGRAKER_FEED=windows"}, "DISPLAY.359", false},
      {"whole", {"SEGRAKER_FEED=whole"}, "DISPLAY.359", false},
      {"buffered, no threads", {"SEGRAKER_FEED=buffered", "SEGRAKER_THREADS=0"}, "DISPLAY.359", false},
      {"whole, no threads", {"SEGRAKER_FEED=whole", "SEGRAKER_THREADS=0"}, "DISPLAY.359", false},
      {"gzip", {}, "DISPLAY.359.gz", false},
#ifndef _WIN32
      {"a pipe", {}, "/dev/stdin", true},
#endif
  };
  // One net, passed over to and copied; a zone copied, with its Region
  // and Host lines, and a net of another.
  const std::vector<std::vector<std::string>> criteria = {{"N305"}, {"Z2", "N1005"}};
  for (const std::vector<std::string>& crit : criteria) {
    SCOPED_TRACE(crit[0]);
    for (const Feed& f : feeds) {
      SCOPED_TRACE(f.what);
      std::vector<std::string> args = {"-s", f.source, "-d", "out.txt"};
      args.insert(args.end(), crit.begin(), crit.end());
      std::remove(dir.file("out.txt").c_str());
#ifndef _WIN32
      const RunResult r = f.piped ? runpiped(dir.path(), args, &list) : runsegraker(dir.path(), args, f.env);
#else
      const RunResult r = runsegraker(dir.path(), args, f.env);
#endif
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(wellformed(readfile(dir.file("out.txt"))));
      // The status lines come right after the criteria and their blank
      // line, and the blank line before the CRC comes right after them.
      const std::string opening = "\n              \n";
      const std::size_t from = r.out.find(opening);
      ASSERT_NE(from, std::string::npos) << r.out.substr(0, 400);
      const std::string shown = r.out.substr(from + opening.size(), want.size());
      if (shown != want) {
        std::size_t k = 0;
        while (k < shown.size() && shown[k] == want[k]) ++k;
        ADD_FAILURE() << "the status lines differ from byte " << k << " of " << want.size() << ": "
                      << ::testing::PrintToString(shown.substr(k - k % (screenwidth + 1), 2 * (screenwidth + 1)))
                      << " where the rule shows "
                      << ::testing::PrintToString(want.substr(k - k % (screenwidth + 1), 2 * (screenwidth + 1)));
      }
      EXPECT_EQ(r.out.substr(from + opening.size() + want.size(), screenwidth + 6), std::string(spaces) + "\nCRC: ");
    }
  }
}

}  // namespace
