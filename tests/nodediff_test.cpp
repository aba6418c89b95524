// Nodediffs: the program's streaming applier held against the plain model
// on hand-written and generated diffs, read in pieces of every size; and
// -u and -w end to end: the screen, the extract, the list kept, chains
// found by base name, diffs in archives, and nothing published on failure.
#include "read/nodediff.h"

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
#include "read/updates.h"
#include "runner.h"
#include "select/skip.h"
#include "sources.h"
#include "texts.h"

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

TEST(NodeDiff, ADiffCutAnywhereGivesTheWholeListOrNone) {
  // Cut at every byte: only a cut that leaves every command whole (the last
  // line end at most) may give a list, and then the whole one.
  std::mt19937 rng(61);
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const std::string old = makelist(seed, 300, 4 + seed, seed % 2 == 0, seed % 3 != 0);
    const std::string fresh = editlist(old, seed, 307, 0.1);
    const std::string diff = makediff(old, fresh);
    for (std::size_t n = 0; n <= diff.size(); ++n) {
      const std::string cut = diff.substr(0, n);
      const Applied want = applydiff(old, cut);
      const Applied got = patched(old, cut, blocks[rng() % 5], reads[rng() % 4]);
      ASSERT_EQ(got.code, want.code) << "cut after " << n << " of " << diff.size() << " bytes";
      ASSERT_TRUE(got.list == want.list) << "cut after " << n;
      if (got.code == 0) {
        ASSERT_TRUE(got.list == uptoeof(fresh)) << "cut after " << n;
      }
      if (n + 2 < diff.size()) {
        ASSERT_NE(got.code, 0) << "cut after " << n;
      }
    }
  }
}

// Why old patched by diff fails, as the diff named NODEDIFF.307 says it.
std::string whyof(const std::string& old, const std::string& diff) {
  StringSource olds(old, 7), diffs(diff, 7);
  Reader oldr(olds, 16), diffr(diffs, 16);
  EXPECT_EQ(follows(oldr, diffr), Status::ok);
  Patch patch(oldr, diffr, "NODEDIFF.307");
  Reader out(patch, 16);
  for (;;) {
    out.consume(out.buffer().size());
    const Reader::Fill r = out.fill();
    if (r == Reader::end) return "";
    if (r == Reader::error) {
      EXPECT_EQ(out.failure(), Status::diffdamaged);
      return patch.why();
    }
  }
}

TEST(NodeDiff, ADamagedDiffSaysWhichAndWhy) {
  const struct {
    std::string old, diff, why;
  } cases[] = {
      {"H 29044\r\na\r\nb\r\n", "H 29044\r\nC2\r\n", "NODEDIFF.307 ends before the old list does."},
      {"H 29044\r\na\r\nb\r\n", "H 29044\r\nC2\r\nX1\r\n", "NODEDIFF.307 holds a line that is no command."},
      {"H 29044\r\na\r\nb\r\n", "H 29044\r\nC2\r\nD2\r\n",
       "NODEDIFF.307 copies or deletes past the end of the old list."},
      {"H 29044\r\na\r\nb\r\n", "H 29044\r\nC3\r\nA2\r\nx\r\n", "NODEDIFF.307 ends inside the lines it adds."},
      {"H 29044\r\na\r\nb\r\n", "H 29044\r\n" "\x1a", "NODEDIFF.307 holds no command."},
      {"H 00000\r\na\r\n", "H 00000\r\nC2\r\n",
       "NODEDIFF.307 gives a list whose CRC is 31565, but its first line states 0."},
      {"H 31565\r\na\r\n", "H 31565\r\nC2\r\nA1\r\nb\r\n",
       "NODEDIFF.307 gives a list whose CRC is 29044, but its first line states 31565."},
      {"H\r\na\r\n", "H\r\nC2\r\n", "NODEDIFF.307 gives a list whose first line states no CRC."},
      {"H 00000\r\na\r\n", "H 00000\r\nD2\r\n", "NODEDIFF.307 gives an empty list."},
      {"H 29044\r\na\r\nb\r\n", "H 29044\r\nC3\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(whyof(c.old, c.diff), c.why) << ::testing::PrintToString(c.diff);
}

TEST(NodeDiff, TheLastListIsCheckedByTheCountItIsGiven) {
  // The scan counts the CRC of the list it reads; the patch then neither
  // counts nor fails at its end, and check() judges the count it is given.
  StringSource olds("H 00000\r\na\r\n", 64), diffs("H 00000\r\nC2\r\n", 64);
  Reader oldr(olds, 16), diffr(diffs, 16);
  ASSERT_EQ(follows(oldr, diffr), Status::ok);
  Patch patch(oldr, diffr, "NODEDIFF.307");
  patch.leavecrc();
  Reader out(patch, 16);
  std::string list;
  for (Reader::Fill r = Reader::more; r != Reader::end; r = out.fill()) {
    ASSERT_NE(r, Reader::error);
    list += out.buffer();
    out.consume(out.buffer().size());
  }
  EXPECT_EQ(list, "H 00000\r\na\r\n");
  EXPECT_EQ(patch.why(), "");
  EXPECT_EQ(patch.check(0), Status::ok);
  EXPECT_EQ(patch.check(31565), Status::diffdamaged);
  EXPECT_EQ(patch.why(), "NODEDIFF.307 gives a list whose CRC is 31565, but its first line states 0.");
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

TEST(NodeDiff, TheSecondLineTellsADiffFromAListAndFromNeither) {
  using N = Reader::Next;
  struct Case {
    N got;
    std::string line;
    Second want;
  };
  const Case cases[] = {
      {N::line, "C12\r\n", Second::command},
      {N::last, "A3", Second::command},  // a diff of a command and its end
      {N::last, "A3\r", Second::other},  // a CR before no LF is data
      {N::piece, "C1234567", Second::other},  // a line longer than the reader holds
      {N::line, "X1\r\n", Second::other},
      {N::line, "Cut short here\r\n", Second::other},
      {N::line, ";S comment\r\n", Second::listline},
      {N::line, "Zone,1,Z1\r\n", Second::listline},
      {N::piece, ",1,a node line longer than the reader holds", Second::listline},
      {N::line, "\x1a\r\n", Second::none},  // the end-of-file line, even one that looks like data
      {N::last, "\x1a,1,x", Second::none},
      {N::end, "", Second::none},
      {N::error, "C1\r\n", Second::none},  // what line held before the failed read is not looked at
  };
  for (const Case& c : cases)
    EXPECT_EQ(secondline(c.got, c.line), c.want) << ::testing::PrintToString(c.line) << " " << static_cast<int>(c.got);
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

  // list with its first line that the list before it does not have, after
  // its own first line, changed: its CRC field no longer holds.
  std::string changedline(const std::string& list) const {
    const std::vector<std::string> before = textlines(lists[0]), lines = textlines(list);
    std::string out = lines[0];
    bool changed = false;
    for (std::size_t k = 1; k < lines.size(); ++k) {
      if (!changed && lines[k][0] != '\x1a' && std::find(before.begin(), before.end(), lines[k]) == before.end()) {
        out += ";S  A line that was changed.\r\n";
        changed = true;
      } else {
        out += lines[k];
      }
    }
    EXPECT_TRUE(changed);
    return out;
  }

  // A run over last week's extract (seg.txt) and the list it would keep
  // (nl/kept) that must fail with status and, when out is not empty, that
  // screen: both files as they were, and no other file left.
  RunResult refused(const std::vector<std::string>& args, int status, const std::string& out,
                    const std::string& kept = "NODELIST.307") {
    std::filesystem::create_directories(dir.file("nl"));
    writefile(dir.file("nl/" + kept), "last week's list\r\n");
    writefile(dir.file("seg.txt"), "last week's extract\r\n");
    const std::vector<std::string> files = listing(dir.path()), keptfiles = listing(dir.file("nl"));
    const RunResult r = runsegraker(dir.path(), args);
    EXPECT_EQ(r.status, status);
    if (!out.empty()) {
      EXPECT_EQ(r.out, out);
    }
    EXPECT_EQ(readfile(dir.file("seg.txt")), "last week's extract\r\n");
    EXPECT_EQ(readfile(dir.file("nl/" + kept)), "last week's list\r\n");
    EXPECT_EQ(listing(dir.path()), files);
    EXPECT_EQ(listing(dir.file("nl")), keptfiles);
    return r;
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
  EXPECT_TRUE(r.out.starts_with(banner + "Applying NODEDIFF.307\nWriting NODELIST.307\nExtracting:   Zone 1\n"))
      << r.out;
  EXPECT_TRUE(readfile(dir.file("nl/NODELIST.307")) == hublist(lists[1])) << "the list as the hub has it";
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
  EXPECT_TRUE(readfile(dir.file("nl/NODELIST.321")) == hublist(lists[3]));
  EXPECT_TRUE(readfile(dir.file("seg.txt")) == cutfrom(uptoeof(lists[3]), "NODELIST.321", {"Z1", "N100"}));
  // Next week, from the list kept: the newest list is the new one, and no
  // diff follows it yet, so the list kept is left as it is.
  const RunResult next =
      runsegraker(dir.path(), {"-s", "nl/NODELIST", "-u", "in/NODEDIFF", "-w", "nl/", "-d", "seg.txt", "Z1", "N100"});
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_NE(next.out.find("\nReading NODELIST.321\nNo nodediff follows NODELIST.321\nExtracting:"),
            std::string::npos)
      << next.out;
  EXPECT_TRUE(readfile(dir.file("nl/NODELIST.321")) == hublist(lists[3]));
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
  // A result whose CRC field is wrong: a diff of a list stamped with a CRC
  // that its body does not have.
  std::string wrong = lists[1];
  wrong.replace(wrong.find("\r\n") - 5, 5, wrong.substr(wrong.find("\r\n") - 5, 5) == "00001" ? "00002" : "00001");
  const std::string stated = std::to_string(wrong.substr(wrong.find("\r\n") - 5, 5) == "00001" ? 1 : 2);
  const std::string crc = std::to_string(listcrc(lists[1]));
  // The diff with its last command, a copy, left off.
  std::string nolastcopy = diff(1);
  nolastcopy.erase(nolastcopy.rfind("\r\n", nolastcopy.size() - 3) + 2);
  ASSERT_EQ(diff(1).substr(nolastcopy.size(), 1), "C");
  const std::string bad = changedline(lists[1]);
  const std::string damaged = message("Nodediff is damaged");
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
      {"a copy past the end of the list", diff(1) + "C999999\r\n", false, 11,
       "NODEDIFF.307 copies or deletes past the end of the old list.\n" + damaged},
      {"a line that is no command", diff(1) + "X1\r\n", false, 11,
       "NODEDIFF.307 holds a line that is no command.\n" + damaged},
      {"a result that fails its CRC, with -c", makediff(lists[0], wrong), true, 11,
       "NODEDIFF.307 gives a list whose CRC is " + crc + ", but its first line states " + stated + ".\n" + damaged},
      {"a result that fails its CRC, without -c", makediff(lists[0], wrong), false, 11,
       "NODEDIFF.307 gives a list whose CRC is " + crc + ", but its first line states " + stated + ".\n" + damaged},
      {"an added line changed", makediff(lists[0], bad), false, 11,
       "NODEDIFF.307 gives a list whose CRC is " + std::to_string(listcrc(bad)) + ", but its first line states " +
           crc + ".\n" + damaged},
      {"a diff without its last copy", nolastcopy, false, 11,
       "NODEDIFF.307 ends before the old list does.\n" + damaged},
      {"a diff of its first line alone", diff(1).substr(0, diff(1).find('\n') + 1), false, 11,
       "NODEDIFF.307 holds no command.\n" + damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(dir.file("NODEDIFF.307"), c.diff);
    std::vector<std::string> args = {"-q", "-s", "NODELIST.300", "-u", "NODEDIFF.307", "-w", "nl", "-d", "seg.txt", "Z1"};
    if (c.check) args.push_back("-c");
    refused(args, c.status, c.why);
  }
}

TEST_F(Updating, ADiffCutAfterAnyLineIsRefused) {
  // As a diff stops where a download or a copy stopped. Each cut leaves a
  // diff whose commands are whole, and a list that looks whole.
  const std::string whole = diff(1);
  const std::vector<std::string> lines = textlines(whole);
  ASSERT_GT(lines.size(), 20u);
  std::string cut;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    cut += lines[k];
    SCOPED_TRACE("the diff's first " + std::to_string(k + 1) + " lines");
    writefile(dir.file("NODEDIFF.307"), cut);
    const RunResult r = refused({"-q", "-s", "NODELIST.300", "-u", "NODEDIFF.307", "-w", "nl", "-d", "seg.txt", "N100"},
                                11, "");
    EXPECT_TRUE(r.out.starts_with("NODEDIFF.307 ") && r.out.ends_with(".\n" + message("Nodediff is damaged"))) << r.out;
    if (::testing::Test::HasFailure()) break;  // one cut's report is enough
  }
  writefile(dir.file("NODEDIFF.307"), whole);
  EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", "NODELIST.300", "-u", "NODEDIFF.307", "-d", "seg.txt", "N100"}).status, 0);
}

TEST_F(Updating, EachListOfAChainIsCheckedNotJustTheLast) {
  // The first week's diff gives a list with a line changed; the second,
  // made from that list, gives the third week's list as it should be.
  const std::string bad = changedline(lists[1]);
  std::filesystem::create_directories(dir.file("in"));
  writefile(dir.file("in/NODEDIFF.307"), makediff(lists[0], bad));
  writefile(dir.file("in/NODEDIFF.314"), makediff(bad, lists[2]));
  ASSERT_EQ(applydiff(bad, makediff(bad, lists[2])).list, uptoeof(lists[2]));
  refused({"-q", "-s", "NODELIST.300", "-u", "in/NODEDIFF", "-w", "nl", "-d", "seg.txt", "Z1"}, 11,
          "NODEDIFF.307 gives a list whose CRC is " + std::to_string(listcrc(bad)) + ", but its first line states " +
              std::to_string(listcrc(lists[1])) + ".\n" + message("Nodediff is damaged"),
          "NODELIST.314");
  // Whole weeks go through.
  writefile(dir.file("in/NODEDIFF.307"), diff(1));
  writefile(dir.file("in/NODEDIFF.314"), diff(2));
  EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", "NODELIST.300", "-u", "in/NODEDIFF", "-d", "seg.txt", "Z1"}).status, 0);
}

TEST_F(Updating, TheSourceMayBeTheListKeptAndAnArchiveIsUnpacked) {
  writefile(dir.file("NODEDIFF.307"), diff(1));
  ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", "NODELIST.300", "-u", "NODEDIFF.307", "-w", "NODELIST.300", "-d",
                                     "seg.txt", "Z1"})
                .status,
            0);
  EXPECT_TRUE(readfile(dir.file("NODELIST.300")) == hublist(lists[1])) << "the source replaced at the end";
  // The extract and the list are never one file.
  EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", "NODELIST.300", "-w", "seg.txt", "-d", "seg.txt", "Z1"}).status, 3);
  if (!have("zip")) return;
  // -w without -u: an archive's list, unpacked, as the hub has it.
  writefile(dir.file("NODELIST.314"), lists[2]);
  ASSERT_EQ(std::system(("cd '" + dir.path() + "' && zip -q NODELIST.Z14 NODELIST.314 && mkdir out").c_str()), 0);
  const RunResult r = runsegraker(dir.path(), {"-s", "NODELIST.Z14", "-w", "out", "-d", "seg.txt", "Z1"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nReading NODELIST.314 from NODELIST.Z14\nWriting NODELIST.314\n"), std::string::npos) << r.out;
  EXPECT_TRUE(readfile(dir.file("out/NODELIST.314")) == hublist(lists[2]));
}

}  // namespace
