// The weeks of a -u chain found by its base name, end to end: which diffs
// the run takes, and where it stops, naming the file, rather than in
// silence. And the newest list of -s, by the date its header states.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diffmodel.h"
#include "runner.h"
#include "texts.h"
#include "weekfiles.h"

namespace {

// A first line as FTS-5000 has it, CRC field to be stamped.
std::string header(int year, int day) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", day);
  return ";A Testnet Nodelist for a week of " + std::to_string(year) + " -- Day number " + digits + " : 00000";
}

// list with its first line (less the line end) made line, and its CRC
// stamped to fit.
std::string restamp(const std::string& list, const std::string& line) {
  return stampcrc(line + list.substr(list.find("\r\n")));
}

// The first line of text, with its line end.
std::string firstof(const std::string& text) {
  return text.substr(0, text.find('\n') + 1);
}

// The weeks: lists of 2026 from day 325 to 360 (360 in two issues, the
// second with a list of day 367 after it) and day 2 of 2027, which follows
// the second issue.
struct Weeks {
  std::string l325, l332, l339, l346, l353, l360a, l360b, l367, l002;
  Weeks() {
    l325 = restamp(makelist(5, 325, 30, true), header(2026, 325));
    l332 = restamp(editlist(l325, 51, 332, 0.1), header(2026, 332));
    l339 = restamp(editlist(l332, 52, 339, 0.1), header(2026, 339));
    l346 = restamp(editlist(l339, 53, 346, 0.1), header(2026, 346));
    l353 = restamp(editlist(l346, 54, 353, 0.1), header(2026, 353));
    l360a = restamp(editlist(l353, 55, 360, 0.1), header(2026, 360));
    l360b = restamp(editlist(l353, 56, 360, 0.1), header(2026, 360));
    l367 = restamp(editlist(l360b, 57, 367, 0.1), header(2026, 367));
    l002 = restamp(editlist(l360b, 58, 2, 0.1), header(2027, 2));
  }
};

const Weeks& weeks() {
  static const Weeks w;
  return w;
}

using File = WeekFile;

struct Row {
  const char* what;
  std::vector<File> files;
  std::vector<std::string> args;  // after -s and before -w nl/ -d seg.txt Z1
  int status;
  std::string out;   // the whole screen for a -q run; else a part of it
  std::string kept;  // the list kept in nl/, or empty for none
};

constexpr long listtime = 1700000000;

TEST(Chain, TheRunTakesThePathToTheNewestListOrSaysWhyNot) {
  const Weeks& w = weeks();
  const std::string d332 = makediff(w.l325, w.l332), d339 = makediff(w.l332, w.l339), d346 = makediff(w.l339, w.l346);
  ASSERT_NE(firstof(w.l360a), firstof(w.l360b)) << "two issues of day 360 need two first lines";
  const std::string damaged = message("Nodediff is damaged"), notfollow = message("Nodediff does not follow the source nodelist");
  // Day 325, 332 and 346 good, the diff to day 339 as the row has it.
  const auto around = [&](File middle) {
    return std::vector<File>{{"NODELIST.325", w.l325, 0}, {"in/NODEDIFF.332", d332, 100}, middle,
                             {"in/NODEDIFF.346", d346, 300}};
  };
  const std::vector<std::string> chain325 = {"-q", "-s", "NODELIST.325", "-u", "in/NODEDIFF"};
  const std::vector<Row> rows = {
      {"a folder that is not there",
       {{"NODELIST.325", w.l325, 0}, {"in/NODEDIFF.332", d332, 100}},
       {"-q", "-s", "NODELIST.325", "-u", "nothere/NODEDIFF"},
       2,
       "There is no folder nothere/.\n" + message("Unable to open input file"),
       ""},
      {"a list's file name that is not there",
       {{"NODELIST.325", w.l325, 0}, {"in/NODEDIFF.332", d332, 100}},
       {"-q", "-s", "NODELIST.325", "-u", "in/NODEDIFF.Z33"},
       2,
       "There is no file in/NODEDIFF.Z33.\n" + message("Unable to open input file"),
       ""},
      {"a truncated ZIP in the middle",
       around({"in/NODEDIFF.339", d339, 200, "NODEDIFF.Z39", "", 150}),
       chain325,
       11,
       "NODEDIFF.Z39 is damaged: ZIP decompression failed (-5).\n" + damaged,
       ""},
      {"an encrypted ZIP in the middle",
       around({"in/NODEDIFF.339", d339, 200, "NODEDIFF.Z39", "-P secret"}),
       chain325,
       11,
       "NODEDIFF.Z39 is encrypted, which SEGRAKER cannot read: unpack it first.\n" + damaged,
       ""},
      {"an empty file in the middle",
       around({"in/NODEDIFF.339", "", 200}),
       chain325,
       11,
       "in/NODEDIFF.339 is empty.\n" + damaged,
       ""},
      {"a file of only the first line",
       around({"in/NODEDIFF.339", firstof(d339), 200}),
       chain325,
       11,
       "in/NODEDIFF.339 holds only a first line.\n" + damaged,
       ""},
      {"a second line that is no command",
       around({"in/NODEDIFF.339", firstof(d339) + "Cut short here\r\n", 200}),
       chain325,
       11,
       "in/NODEDIFF.339 is damaged: its line 2 is no command.\n" + damaged,
       ""},
      {"the next week's diff follows a newer re-issue, from a list that is not here",
       {{"NODELIST.360", w.l360a, 0},
        {"in/NODEDIFF.360", makediff(w.l353, w.l360b), 100},
        {"in/NODEDIFF.367", makediff(w.l360b, w.l367), 200}},
       {"-q", "-s", "NODELIST.360", "-u", "in/NODEDIFF"},
       10,
       "in/NODEDIFF.360 does not follow NODELIST.360: it gives another issue of that list, from the list of day 353 "
       "of 2026, which is not here.\n" +
           notfollow,
       ""},
      {"the next week's diff follows the other issue, and no re-issue is here",
       {{"NODELIST.360", w.l360a, 0}, {"in/NODEDIFF.367", makediff(w.l360b, w.l367), 200}},
       {"-q", "-s", "NODELIST.360", "-u", "in/NODEDIFF"},
       10,
       "in/NODEDIFF.367 does not follow NODELIST.360: it is for another issue of the list of day 360 of 2026.\n" +
           notfollow,
       ""},
      {"a diff missing in between",
       {{"NODELIST.325", w.l325, 0}, {"in/NODEDIFF.339", d339, 200}, {"in/NODEDIFF.346", d346, 300}},
       chain325,
       10,
       "in/NODEDIFF.339 does not follow NODELIST.325: it is for the list of day 332 of 2026.\n" + notfollow,
       ""},
      {"the chain goes where it reaches the newest list, not to the newest file",
       {{"NODELIST.353", w.l353, 0},
        {"in/NODEDIFF.360", makediff(w.l353, w.l360b), 100},
        {"in/NODEDIFF.Z60", makediff(w.l353, w.l360a), 300},
        {"in/NODEDIFF.002", makediff(w.l360b, w.l002), 200},
        // For a list older than the one read: passed over, damaged or not.
        {"in/NODEDIFF.346", firstof(d346) + "Cut short here\r\n", 400}},
       {"-s", "NODELIST.353", "-u", "in/NODEDIFF"},
       0,
       "\nApplying NODEDIFF.360\nApplying NODEDIFF.002\nWriting NODELIST.002\n",
       w.l002},
      {"a newer list beside the diffs of its name is read, not taken for a damaged diff",
       {{"tqw/tqwnet.325", w.l325, 0}, {"tqw/tqwnet.332", d332, 100}, {"tqw/tqwnet.346", w.l346, 300}},
       {"-s", "tqw/tqwnet.325", "-u", "tqw/tqwnet"},
       0,
       "\nReading tqwnet.346\nNo nodediff follows tqwnet.346\nWriting tqwnet.346\n",
       w.l346},
      {"a named archive that is damaged says which",
       {{"NODELIST.332", w.l332, 0}, {"in/NODEDIFF.339", d339, 200, "NODEDIFF.Z39", "", 150}},
       {"-q", "-s", "NODELIST.332", "-u", "in/NODEDIFF.Z39"},
       8,
       "NODEDIFF.Z39 is damaged: ZIP decompression failed (-5).\n" + message("Problem reading input file"),
       ""},
      {"-s: the date a header states, not the name's day, where the times are one",
       {{"tqw/tqwnet.z98", restamp(w.l325, ";A tqwNet Nodelist for Friday, July 17, 2026 -- Day number 198 : 00000"), 0},
        {"tqw/tqwnet.z33", restamp(w.l332, ";A tqwNet Nodelist for Friday, August 21, 2026 -- Day number 233 : 00000"), 0}},
       {"-s", "tqw/tqwnet"},
       0,
       "\nReading tqwnet.z33\nWriting tqwnet.z33\n",
       restamp(w.l332, ";A tqwNet Nodelist for Friday, August 21, 2026 -- Day number 233 : 00000")},
      {"-s: day 3 of a new year over day 360, though its file is older",
       {{"NODELIST.360", w.l360b, 100}, {"NODELIST.002", w.l002, 0}},
       {"-s", "NODELIST"},
       0,
       "\nReading NODELIST.002\nWriting NODELIST.002\n",
       w.l002},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    bool skip = false;
    for (const File& f : row.files) skip = skip || (!f.zip.empty() && !have("zip"));
    if (skip) {
      std::printf("skipped (zip is not installed): %s\n", row.what);
      continue;
    }
    TempDir dir;
    for (const File& f : row.files) putweekfile(dir, f, listtime);
    std::filesystem::create_directories(dir.file("nl"));
    std::vector<std::string> args = row.args;
    for (const char* a : {"-w", "nl/", "-d", "seg.txt", "Z1"}) args.push_back(a);
    const RunResult r = runsegraker(dir.path(), args);
    EXPECT_EQ(r.status, row.status) << r.out;
    if (row.status == 0)
      EXPECT_NE(r.out.find(row.out), std::string::npos) << r.out;
    else
      EXPECT_EQ(r.out, row.out);
    const std::vector<std::string> kept = listing(dir.file("nl"));
    if (row.kept.empty()) {
      EXPECT_TRUE(kept.empty()) << "nothing is kept from a run that fails";
      EXPECT_FALSE(exists(dir.file("seg.txt")));
    } else {
      ASSERT_EQ(kept.size(), 1u);
      // The 0x1A end byte aside, the list is the one the last diff gives.
      EXPECT_TRUE(readfile(dir.file("nl/" + kept[0])) == hublist(row.kept)) << kept[0];
    }
  }
}

}  // namespace

#ifndef _WIN32
namespace {

TEST(Chain, AFolderOfDiffsThatCannotBeListedIsNoWeekWithoutADiff) {
  // A folder that may be entered but not listed (mode 0311): every diff
  // in it is out of sight, and the week would pass as one without a diff.
  // As nobody, since root lists any folder; the program is copied beside
  // the files, as nobody may not reach the build.
  TempDir dir;
  writefile(dir.file("NODELIST.355"), readfile(SAMPLE_NODELIST));
  std::filesystem::create_directories(dir.file("in"));
  std::filesystem::create_directories(dir.file("out"));
  writefile(dir.file("in/NODEDIFF.362"), "some diff\r\n");
  const std::string program = dir.file("segraker");
  copyfile(SEGRAKER_BIN, program);
  std::filesystem::permissions(fspath(dir.path()), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec);
  std::filesystem::permissions(fspath(dir.file("out")), std::filesystem::perms::all);
  std::filesystem::permissions(fspath(dir.file("in")), std::filesystem::perms::owner_write |
                                                           std::filesystem::perms::owner_exec |
                                                           std::filesystem::perms::group_exec |
                                                           std::filesystem::perms::others_exec);
  const RunResult r = runsegrakerwith(
      dir.path(), {"-q", "-s", "NODELIST.355", "-u", "in/NODEDIFF", "-d", "out/seg.txt", "N700"}, becomenobody, program);
  std::filesystem::permissions(fspath(dir.file("in")), std::filesystem::perms::owner_all);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Cannot read the folder in/: Permission denied.\n" + message("Unable to open input file"));
  EXPECT_EQ(listing(dir.file("out")), std::vector<std::string>{});
}

TEST(Chain, EveryInputThatCannotBeReadSaysWhy) {
  // As nobody, for whom a file of mode 0 cannot be read (root reads any);
  // the program is copied beside the files, as nobody may not reach the
  // build.
  TempDir dir;
  const Weeks& w = weeks();
  std::filesystem::create_directories(dir.file("nl"));
  std::filesystem::create_directories(dir.file("in"));
  writefile(dir.file("nl/NODELIST.325"), w.l325);
  writefile(dir.file("locked.355"), readfile(SAMPLE_NODELIST));
  writefile(dir.file("in/NODEDIFF.332"), makediff(w.l325, w.l332));
  std::filesystem::create_symlink("loop", dir.file("loop"));
  const std::string program = dir.file("segraker");
  copyfile(SEGRAKER_BIN, program);
  for (const char* open : {"", "nl", "in", "nl/NODELIST.325", "in/NODEDIFF.332"})
    std::filesystem::permissions(fspath(dir.file(open)), std::filesystem::perms::all);
  chmod(dir.file("locked.355").c_str(), 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string why;
  };
  const Case cases[] = {
      {"-s a file that cannot be read", {"-q", "-s", "locked.355", "-d", "seg.txt", "N700"}, 2,
       "Cannot read locked.355: Permission denied."},
      {"-s a link to itself", {"-q", "-s", "loop", "-d", "seg.txt", "N700"}, 2,
       "Cannot read loop: Too many levels of symbolic links."},
      {"-s a folder", {"-q", "-s", "nl/", "-d", "seg.txt", "N700"}, 2, "nl/ is a folder."},
      {"-s a base name of no list", {"-q", "-s", "nl/NODEDIFF", "-d", "seg.txt", "N700"}, 2,
       "There is no list named nl/NODEDIFF.*"},
      {"a diff of the chain that cannot be read", {"-q", "-s", "nl/NODELIST", "-u", "in/NODEDIFF", "-d", "seg.txt", "Z1"},
       2, "Cannot read in/NODEDIFF.339: Permission denied."},
  };
  writefile(dir.file("in/NODEDIFF.339"), makediff(w.l332, w.l339));
  chmod(dir.file("in/NODEDIFF.339").c_str(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = runsegrakerwith(dir.path(), c.args, becomenobody, program);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.why + "\n" + statusmessage(c.status));
    EXPECT_FALSE(exists(dir.file("seg.txt")));
  }
}

}  // namespace
#endif
