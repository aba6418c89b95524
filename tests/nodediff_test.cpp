// Nodediffs: the program's streaming applier held against the plain model
// on hand-written and generated diffs, read in pieces of every size; and
// -u and -w end to end: the screen, the extract, the list kept, chains
// found by base name, diffs in archives, and nothing published on failure.
#include "nodediff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "diffcases.h"
#include "diffmodel.h"
#include "runner.h"
#include "skip.h"
#include "sources.h"
#include "updates.h"

namespace {

// old patched by diff through the program's own applier, the readers
// buffers of block bytes filled most bytes at a time.
Applied patched(const std::string& old, const std::string& diff, std::size_t block, std::size_t most) {
  StringSource olds(old, most), diffs(diff, most);
  Reader oldr(olds, block), diffr(diffs, block);
  if (const Status s = follows(oldr, diffr); s != Status::ok) return {static_cast<int>(s), ""};
  Patch patch(oldr, diffr);
  Reader out(patch, block);
  std::string list;
  for (;;) {
    list += out.buffer();
    out.consume(out.buffer().size());
    const Reader::Fill r = out.fill();
    if (r == Reader::end) return {0, list};
    if (r == Reader::error) return {static_cast<int>(out.failure()), ""};
  }
}

// The pieces a test reads in: buffers from the smallest the reader takes to
// more than the lists hold, read a byte at a time or whole.
const std::size_t blocks[] = {16, 17, 100, 4096, 1 << 16};
const std::size_t reads[] = {1, 7, 64, static_cast<std::size_t>(-1)};

TEST(NodeDiff, HandWrittenDiffsGiveWhatTheFormatSays) {
  for (const ApplyCase& c : applycases())
    for (const std::size_t block : blocks)
      for (const std::size_t most : reads) {
        const Applied got = patched(c.old, c.diff, block, most);
        EXPECT_EQ(got.code, c.code) << c.what << ", buffer " << block << ", reads of " << most;
        EXPECT_EQ(got.list, c.list) << c.what << ", buffer " << block << ", reads of " << most;
      }
}

TEST(NodeDiff, GeneratedDiffsGiveWhatThePlainModelGives) {
  std::mt19937 rng(29);
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE(seed);
    // Lists of both line ends, with and without 0x1A, edited a little or
    // much, and a chain of three weeks of them.
    std::vector<std::string> lists = {makelist(seed, 300, 5 + seed % 40, seed % 2 == 0, seed % 3 != 0)};
    for (int week = 1; week <= 3; ++week)
      lists.push_back(editlist(lists.back(), seed * 10 + static_cast<std::uint32_t>(week), 300 + 7 * week,
                               0.02 * (1 + seed % 10)));
    std::string list = lists[0];
    for (std::size_t k = 1; k < lists.size(); ++k) {
      const std::string diff = makediff(lists[k - 1], lists[k]);
      const Applied want = applydiff(list, diff);
      ASSERT_EQ(want.code, 0);
      const Applied got = patched(list, diff, blocks[rng() % 5], reads[rng() % 4]);
      ASSERT_EQ(got.code, 0) << "week " << k;
      ASSERT_TRUE(got.list == want.list) << "week " << k;
      list = got.list;
    }
    EXPECT_EQ(list, uptoeof(lists[3]));
    // The same diffs on the wrong week's list do not follow it.
    EXPECT_EQ(patched(lists[1], makediff(lists[2], lists[3]), 4096, reads[rng() % 4]).code, 10);
  }
}

TEST(NodeDiff, CommandsAreALetterAndDigitsAlone) {
  struct Case {
    std::string line;
    bool command;
    char op;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"C12\r\n", true, 'C', 12},
      {"D0007\n", true, 'D', 7},
      {"A1\r\r\n", true, 'A', 1},  // the CRs before the line feed are its end
      {"A3", true, 'A', 3},        // a last line without LF
      {"C99999999999999999999999999\r\n", true, 'C', ~std::uint64_t{0}},
      {"C\r\n", false, 0, 0},
      {"C1 \r\n", false, 0, 0},
      {"c1\r\n", false, 0, 0},
      {"C1\r", false, 0, 0},  // a CR before no LF is data
      {"X1\r\n", false, 0, 0},
  };
  for (const Case& c : cases) {
    char op = 0;
    std::uint64_t count = 0;
    EXPECT_EQ(diffcommand(c.line, op, count), c.command) << ::testing::PrintToString(c.line);
    if (c.command) {
      EXPECT_EQ(op, c.op);
      EXPECT_EQ(count, c.count);
    }
  }
}

TEST(NodeDiff, PassingLinesCountsEachAndStopsAtAnEndOfFileLine) {
  // Against the plain count, with spans long enough for the 64-byte blocks
  // and line feeds and 0x1A bytes falling anywhere in them.
  std::mt19937 rng(53);
  const std::string alphabet = "ab\n\n\r\x1a";
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(rng() % 400, 'x');
    for (char& c : bytes) c = rng() % 4 ? 'x' : alphabet[rng() % alphabet.size()];
    const std::uint64_t want = rng() % 3 ? rng() % 20 : ~std::uint64_t{0};
    std::size_t plain = 0;
    std::uint64_t left = want;
    bool plaineof = false;
    while (left > 0 && plain < bytes.size()) {
      if (bytes[plain] == '\x1a') {
        plaineof = true;
        break;
      }
      const std::size_t lf = bytes.find('\n', plain);
      if (lf == std::string::npos) break;
      plain = lf + 1;
      --left;
    }
    std::uint64_t lines = want;
    bool eofline = false;
    ASSERT_EQ(passlines(bytes, lines, eofline), plain) << ::testing::PrintToString(bytes) << " " << want;
    ASSERT_EQ(lines, left);
    ASSERT_EQ(eofline, plaineof);
  }
}

TEST(NodeDiff, TheListsNameTakesTheDayItsFirstLineStates) {
  struct Case {
    std::string name, first, diff, want;
  };
  const Case cases[] = {
      {"NODELIST.322", ";A FidoNet Nodelist for Friday -- Day number 329 : 12345", "NODEDIFF.329", "NODELIST.329"},
      {"nodelist.322", ";A Nodelist -- day number 5 : 12345", "", "nodelist.005"},
      {"tqwnet.226", ";A TQWnet Nodelist : 12345", "tqwnet.d33", "tqwnet.226"},  // no day, no digits
      {"tqwnet.226", ";A TQWnet Nodelist : 12345", "tqwnet.233", "tqwnet.233"},  // the diff's day
      {"NODELIST", ";A Nodelist -- Day number 329 : 12345", "NODEDIFF.329", "NODELIST.329"},
  };
  for (const Case& c : cases) EXPECT_EQ(updatedname(c.name, c.first, c.diff), c.want) << c.first;
}

// --- -u and -w, end to end --------------------------------------------------

std::string message(const std::string& text) {
  return "\n     **  " + text + "  **\n\n";
}

void settime(const std::string& path, long seconds) {
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(100000 - seconds));
}

class Updating : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four weeks of a list, distributed with 0x1A, and the diffs between.
    lists = {makelist(7, 300, 30, true, true)};
    for (int week = 1; week <= 3; ++week)
      lists.push_back(editlist(lists.back(), 70 + static_cast<std::uint32_t>(week), 300 + 7 * week, 0.1));
    writefile(dir.file("NODELIST.300"), lists[0]);
  }

  std::string diff(int week) const { return makediff(lists[week - 1], lists[week]); }

  // The extract of criteria cut from list as a file named name.
  std::string cutfrom(const std::string& list, const std::string& name, const std::vector<std::string>& criteria) {
    std::filesystem::create_directories(dir.file("ref"));
    writefile(dir.file("ref/" + name), list);
    std::vector<std::string> args = {"-q", "-s", "ref/" + name, "-d", "ref/x.txt"};
    args.insert(args.end(), criteria.begin(), criteria.end());
    EXPECT_EQ(runsegraker(dir.path(), args).status, 0);
    const std::string x = readfile(dir.file("ref/x.txt"));
    std::filesystem::remove_all(dir.file("ref"));
    return x;
  }

  TempDir dir;
  std::vector<std::string> lists;
};

TEST_F(Updating, ADiffIsAppliedAndTheNewListKept) {
  writefile(dir.file("NODEDIFF.307"), diff(1));
  std::filesystem::create_directory(dir.file("nl"));
  const RunResult r =
      runsegraker(dir.path(), {"-s", "NODELIST.300", "-u", "NODEDIFF.307", "-w", "nl/", "-d", "seg.txt", "Z1"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string banner = "\nSEGRAKER Version 2.30 for " + std::string(bannersystem) + "\nCopyright (C) 2026 The SEGRAKER Developers\n";
  EXPECT_TRUE(r.out.starts_with(banner + "Applying NODEDIFF.307\nWriting NODELIST.307\nExtracting:   Zone 1\n"))
      << r.out;
  EXPECT_TRUE(readfile(dir.file("nl/NODELIST.307")) == uptoeof(lists[1])) << "the list as the diff leaves it";
  EXPECT_TRUE(readfile(dir.file("seg.txt")) == cutfrom(uptoeof(lists[1]), "NODELIST.307", {"Z1"}));
  EXPECT_EQ(readfile(dir.file("NODELIST.300")), lists[0]) << "the source is not written";
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"NODEDIFF.307", "NODELIST.300", "nl", "seg.txt"}));
  EXPECT_EQ(listing(dir.file("nl")), std::vector<std::string>{"NODELIST.307"});
}

TEST_F(Updating, AChainFoundByBaseNameFollowsFirstLinesNotTimes) {
  std::filesystem::create_directories(dir.file("in"));
  std::filesystem::create_directories(dir.file("nl"));
  writefile(dir.file("in/NODEDIFF.307"), diff(1));
  writefile(dir.file("in/NODEDIFF.314"), diff(2));
  writefile(dir.file("in/NODEDIFF.321"), diff(3));
  // A diff for some other week, and a file of that name that is no diff,
  // older than the list (one newer would be a diff damaged).
  writefile(dir.file("in/NODEDIFF.293"), makediff(makelist(9, 286, 10, true), makelist(9, 293, 10, true)));
  writefile(dir.file("in/NODEDIFF.300"), "Just a note.\r\nIt is no nodediff.\r\n");
  settime(dir.file("in/NODEDIFF.300"), 50);
  settime(dir.file("in/NODEDIFF.321"), 100);
  settime(dir.file("in/NODEDIFF.307"), 300);
  settime(dir.file("in/NODEDIFF.314"), 200);
  settime(dir.file("in/NODEDIFF.293"), 400);
  const RunResult r =
      runsegraker(dir.path(), {"-s", "NODELIST.300", "-u", "in/NODEDIFF", "-w", "nl", "-d", "seg.txt", "Z1", "N100"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nApplying NODEDIFF.307\nApplying NODEDIFF.314\nApplying NODEDIFF.321\nWriting NODELIST.321\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(readfile(dir.file("nl/NODELIST.321")) == uptoeof(lists[3]));
  EXPECT_TRUE(readfile(dir.file("seg.txt")) == cutfrom(uptoeof(lists[3]), "NODELIST.321", {"Z1", "N100"}));
  // Next week, from the list kept: the newest list is the new one, and no
  // diff follows it yet.
  const RunResult next =
      runsegraker(dir.path(), {"-s", "nl/NODELIST", "-u", "in/NODEDIFF", "-w", "nl/", "-d", "seg.txt", "Z1", "N100"});
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_NE(next.out.find("\nReading NODELIST.321\nNo nodediff follows NODELIST.321\nWriting NODELIST.321\n"),
            std::string::npos)
      << next.out;
  EXPECT_TRUE(readfile(dir.file("nl/NODELIST.321")) == uptoeof(lists[3]));
}

TEST_F(Updating, ADiffInAnArchiveAndAListBesideItsDiffs) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  // Lists and diffs of one name in one folder, as some networks keep them:
  // tqwnet.300 a list, tqwnet.z07 a zipped diff, changed later.
  std::filesystem::create_directories(dir.file("tqw"));
  writefile(dir.file("tqw/tqwnet.300"), lists[0]);
  writefile(dir.file("tqw/tqwnet.d07"), diff(1));
  ASSERT_EQ(std::system(("cd '" + dir.file("tqw") + "' && zip -q -m tqwnet.z07 tqwnet.d07").c_str()), 0);
  settime(dir.file("tqw/tqwnet.300"), 100);
  settime(dir.file("tqw/tqwnet.z07"), 200);
  const RunResult r = runsegraker(dir.path(), {"-s", "tqw/tqwnet", "-u", "tqw/tqwnet", "-d", "seg.txt", "Z1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nReading tqwnet.300\nApplying tqwnet.d07 from tqwnet.z07\nExtracting:"), std::string::npos)
      << r.out;
  EXPECT_TRUE(readfile(dir.file("seg.txt")) == cutfrom(uptoeof(lists[1]), "TQWNET.307", {"Z1"}));
}

TEST_F(Updating, NothingIsPublishedWhenTheDiffOrTheResultFails) {
  std::filesystem::create_directories(dir.file("nl"));
  const std::string oldlist = "last week's list\r\n", oldextract = "last week's extract\r\n";
  // A result whose CRC field is wrong: a diff of a list stamped with a CRC
  // that its body does not have.
  std::string wrong = lists[1];
  wrong.replace(wrong.find("\r\n") - 5, 5, wrong.substr(wrong.find("\r\n") - 5, 5) == "00001" ? "00002" : "00001");
  struct Case {
    const char* what;
    std::string diff;
    bool check;
    int status;
    std::string why;
  };
  const Case cases[] = {
      {"a diff of another list", diff(2), false, 10,
       "NODEDIFF.307 does not follow NODELIST.300: it is for the list of day 307 of 2026.\n" +
           message("Nodediff does not follow the source nodelist")},
      {"a copy past the end of the list", "", false, 11, message("Nodediff is damaged")},
      {"a line that is no command", "", false, 11, message("Nodediff is damaged")},
      {"a result that fails -c", makediff(lists[0], wrong), true, 9, message("Source nodelist fails its CRC check")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string d = c.diff;
    if (d.empty()) {
      // The right first line; then, late in the diff, the damage.
      d = diff(1);
      d += c.status == 11 && std::string(c.what).find("copy") != std::string::npos ? "C999999\r\n" : "X1\r\n";
    }
    writefile(dir.file("NODEDIFF.307"), d);
    writefile(dir.file("nl/NODELIST.307"), oldlist);
    writefile(dir.file("seg.txt"), oldextract);
    std::vector<std::string> args = {"-q", "-s", "NODELIST.300", "-u", "NODEDIFF.307", "-w", "nl", "-d", "seg.txt", "Z1"};
    if (c.check) args.push_back("-c");
    const RunResult r = runsegraker(dir.path(), args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.why);
    EXPECT_EQ(readfile(dir.file("seg.txt")), oldextract);
    EXPECT_EQ(readfile(dir.file("nl/NODELIST.307")), oldlist);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"NODEDIFF.307", "NODELIST.300", "nl", "seg.txt"}));
    EXPECT_EQ(listing(dir.file("nl")), std::vector<std::string>{"NODELIST.307"});
  }
}

TEST_F(Updating, TheSourceMayBeTheListKeptAndAnArchiveIsUnpacked) {
  writefile(dir.file("NODEDIFF.307"), diff(1));
  ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", "NODELIST.300", "-u", "NODEDIFF.307", "-w", "NODELIST.300", "-d",
                                     "seg.txt", "Z1"})
                .status,
            0);
  EXPECT_TRUE(readfile(dir.file("NODELIST.300")) == uptoeof(lists[1])) << "the source replaced at the end";
  // The extract and the list are never one file.
  EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", "NODELIST.300", "-w", "seg.txt", "-d", "seg.txt", "Z1"}).status, 3);
  if (!have("zip")) return;
  // -w without -u: an archive's list, unpacked byte for byte.
  writefile(dir.file("NODELIST.314"), lists[2]);
  ASSERT_EQ(std::system(("cd '" + dir.path() + "' && zip -q NODELIST.Z14 NODELIST.314 && mkdir out").c_str()), 0);
  const RunResult r = runsegraker(dir.path(), {"-s", "NODELIST.Z14", "-w", "out", "-d", "seg.txt", "Z1"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nReading NODELIST.314 from NODELIST.Z14\nWriting NODELIST.314\n"), std::string::npos) << r.out;
  EXPECT_TRUE(readfile(dir.file("out/NODELIST.314")) == lists[2]);
}

}  // namespace
