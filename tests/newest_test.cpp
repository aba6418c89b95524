// Finding the newest list of a folder by name and modification time; and
// end to end, the list a base name reads, archives among them, past the
// run's own extracts.
#include "read/newest.h"
#include "read/plan.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runner.h"
#include "samplefolder.h"
#include "texts.h"

namespace {

TEST(Newest, ListNamesAreTheStemAndADayExtension) {
  struct Case {
    const char* stem;
    const char* name;
    bool want;
  };
  const std::vector<Case> cases = {
      {"NODELIST", "NODELIST.122", true}, {"NODELIST", "nodelist.122", true},
      {"nodelist", "NODELIST.Z29", true}, {"NODELIST", "NODELIST.a07", true},
      {"Nodelist", "nODELIST.7", false},  {"NODELIST", "NODELIST.1222", false},
      {"NODELIST", "NODELIST.Z2", false}, {"NODELIST", "NODELIST.ZZ9", false},
      {"NODELIST", "NODELIST.12Z", false}, {"NODELIST", "NODELIST_122", false},
      {"NODELIST", "NODELIS.1222", false}, {"NODELIST", "XNODELIST.122", false},
      {"NODELIST", "NODELIST.-22", false}, {"NODELIST", "NODELIST.122.gz", false},
      {"", ".122", false},
  };
  for (const Case& c : cases) EXPECT_EQ(islistname(c.stem, c.name), c.want) << c.stem << " " << c.name;
}

TEST(Newest, DayNumberOfAnExtension) {
  EXPECT_EQ(daynumber("NODELIST.122"), 122);
  EXPECT_EQ(daynumber("NODELIST.007"), 7);
  EXPECT_EQ(daynumber("NODELIST.Z29"), 29);
  EXPECT_EQ(daynumber("NODELIST.a99"), 99);
}

TEST(Newest, PreferenceOrder) {
  struct Case {
    Listfile a, b;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{"N.001", {200, 0}}, {"N.365", {100, 0}}, "newer by seconds"},
      {{"N.001", {100, 2}}, {"N.365", {100, 1}}, "newer by nanoseconds"},
      {{"N.122", {100, 0}}, {"N.115", {100, 0}}, "same time: higher day"},
      {{"N.Z30", {100, 0}}, {"N.Z29", {100, 0}}, "same time: higher day of an archive"},
      {{"N.129", {100, 0}}, {"N.Z29", {100, 0}}, "same time: higher all-digit day beats the archive's last two"},
      {{"N.029", {100, 0}}, {"N.Z29", {100, 0}}, "same day: the unpacked one"},
      {{"N.Z29", {100, 0}}, {"N.A29", {100, 0}}, "still tied: the greater name"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(preferred(c.a, c.b)) << c.why;
    EXPECT_FALSE(preferred(c.b, c.a)) << c.why;
  }
}

TEST(Newest, TheDateAFirstLineStates) {
  struct Case {
    const char* line;
    int year, day;  // 0, 0: none
  };
  const std::vector<Case> cases = {
      {";A FidoNet Nodelist for Friday, August 21, 2026 -- Day number 233 : 12345", 2026, 233},
      {";A FidoNet Nodelist for Friday, May 2, 2014 -- Day number 122 : 22374", 2014, 122},
      {";A fsxNet Nodelist for Sunday, January 3, 2027 -- Day number 003 : 00042", 2027, 3},
      {";A Nodelist for Thursday, December 31, 2026 -- Day number 366 :12345", 2026, 366},
      {";A Net 2000 Nodelist for June 1, 2025 -- Day number 152\t: 1", 2025, 152},  // the last year before the day
      {";A Nodelist, 12:30 on May 2, 2014 -- Day number 122 : 22374", 2014, 122},      // the last colon counts
      {";A Nodelist -- day number 5 : 12345", 0, 0},                                  // no year
      {";A TQWnet Nodelist : 12345", 0, 0},                                           // no day
      {";A Nodelist for May 2, 2014 -- Day number 0 : 12345", 0, 0},                 // no such day
      {";A Nodelist for May 2, 2014 -- Day number 367 : 12345", 0, 0},
      {";A Nodelist for May 2, 2014 -- Day number 0122 : 12345", 0, 0},              // four digits: a year, not a day
      {";A Nodelist for May 2, 14 -- Day number 122 : 12345", 0, 0},                 // a year of two digits
      {";A Nodelist for May 2, 2014 -- Day number 122", 0, 0},                       // no colon
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<ListDate> d = listdate(c.line);
    if (c.year == 0) {
      EXPECT_FALSE(d) << c.line;
      continue;
    }
    ASSERT_TRUE(d) << c.line;
    EXPECT_EQ(d->year, c.year) << c.line;
    EXPECT_EQ(d->day, c.day) << c.line;
  }
  EXPECT_LT((ListDate{2026, 360}), (ListDate{2027, 3})) << "a new year's day 3 is later than day 360";
}

TEST(Newest, StatedDatesComeBeforeTimes) {
  const ListDate d198{2026, 198}, d233{2026, 233}, d003{2027, 3};
  struct Case {
    Listfile a, b;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{"N.Z33", {100, 0}, d233}, {"N.Z98", {100, 0}, d198}, "same time: the later date, not the name's day"},
      {{"N.003", {100, 0}, d003}, {"N.360", {500, 0}, ListDate{2026, 360}}, "a later year beats a newer file"},
      {{"N.233", {200, 0}, d233}, {"N.Z33", {100, 0}, d233}, "same date: the newer file"},
      {{"N.100", {300, 0}, std::nullopt}, {"N.233", {200, 0}, d233}, "one states no date: the newer file"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(preferred(c.a, c.b)) << c.why;
    EXPECT_FALSE(preferred(c.b, c.a)) << c.why;
  }
  // Dated files among undated ones: those keep their places by time, the
  // dated ones take theirs by date, whatever order they came in.
  const std::vector<Listfile> files = {
      {"N.500", {100, 0}, std::nullopt}, {"N.198", {400, 0}, d198}, {"N.600", {300, 0}, std::nullopt},
      {"N.233", {200, 0}, d233},         {"N.003", {50, 0}, d003},
  };
  const std::vector<std::string> want = {"N.003", "N.600", "N.233", "N.500", "N.198"};
  std::vector<std::size_t> order = {0, 1, 2, 3, 4};
  do {
    std::vector<Listfile> shuffled;
    for (const std::size_t k : order) shuffled.push_back(files[k]);
    preferencesort(shuffled);
    std::vector<std::string> names;
    for (const Listfile& f : shuffled) names.push_back(f.name);
    EXPECT_EQ(names, want);
  } while (std::next_permutation(order.begin(), order.end()));
}

// The list a base name reads, as the plan chooses it without -u.
std::string newest(const std::string& path) {
  Plan plan;
  return makeplan(path, false, "", "", ListDate{}, plan) == Status::ok ? plan.list : "";
}

class NewestFolder : public ::testing::Test {
 protected:
  // A file whose modification time is sec.nsec (sub-second times apart by
  // 100 ns, which is all Windows keeps).
  void put(const std::string& name, long sec, long nsec = 0) {
    writefile(dir.file(name), "x");
    settime(name, sec, nsec);
  }
  void settime(const std::string& name, long sec, long nsec) { setmodified(dir.file(name), sec, nsec); }
  TempDir dir;
};

TEST_F(NewestFolder, NewestByTimeWhateverTheCase) {
  put("NODELIST.115", 1000);
  put("nodelist.122", 2000, 500);
  put("NODELIST.Z29", 2000, 400);
  put("NODELIST.TXT", 9000);    // not a day extension
  put("NODELISTS.130", 9000);   // another stem
  put("NODELIST.130.gz", 9000);
  EXPECT_EQ(newest(dir.file("NODELIST")), dir.file("nodelist.122"));
  EXPECT_EQ(newest(dir.file("NodeList")), dir.file("nodelist.122"));
  settime("NODELIST.Z29", 2000, 600);
  EXPECT_EQ(newest(dir.file("NODELIST")), dir.file("NODELIST.Z29"));
}

TEST_F(NewestFolder, TheDateInTheFirstLineOverTheFileTime) {
  // A checkout: every file has one time, and a name's day wraps at 100.
  const std::string tail = "\r\n;S\r\n,1,Node\r\n";
  writefile(dir.file("tqwnet.z98"), ";A tqwNet Nodelist for Friday, July 17, 2026 -- Day number 198 : 11111" + tail);
  writefile(dir.file("tqwnet.z33"), ";A tqwNet Nodelist for Friday, August 21, 2026 -- Day number 233 : 22222" + tail);
  settime("tqwnet.z98", 1000, 0);
  settime("tqwnet.z33", 1000, 0);
  EXPECT_EQ(newest(dir.file("tqwnet")), dir.file("tqwnet.z33"));
  // The date wins over a newer file, across the new year.
  writefile(dir.file("tqwnet.003"), ";A tqwNet Nodelist for Sunday, January 3, 2027 -- Day number 003 : 33333" + tail);
  settime("tqwnet.003", 900, 0);
  EXPECT_EQ(newest(dir.file("tqwnet")), dir.file("tqwnet.003"));
}

TEST_F(NewestFolder, TiesGoToTheHigherDay) {
  put("NODELIST.115", 1000);
  put("NODELIST.122", 1000);
  put("NODELIST.Z08", 1000);
  EXPECT_EQ(newest(dir.file("NODELIST")), dir.file("NODELIST.122"));
}

#ifndef _WIN32
TEST_F(NewestFolder, OnlyRegularFilesCountLinksAsWhatTheyPointTo) {
  put("NODELIST.100", 1000);
  put("target", 3000);
  ASSERT_EQ(mkdir(dir.file("NODELIST.300").c_str(), 0755), 0);
  settime("NODELIST.300", 5000, 0);
  ASSERT_EQ(symlink("nowhere", dir.file("NODELIST.301").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("NODELIST.302").c_str(), 0644), 0);
  EXPECT_EQ(newest(dir.file("NODELIST")), dir.file("NODELIST.100"));
  ASSERT_EQ(symlink("target", dir.file("NODELIST.200").c_str()), 0);
  EXPECT_EQ(newest(dir.file("NODELIST")), dir.file("NODELIST.200"));
}
#endif

TEST_F(NewestFolder, NothingToFind) {
  put("NODELIST.TXT", 1000);
  put("OTHER.122", 1000);
  EXPECT_EQ(newest(dir.file("NODELIST")), "");
  EXPECT_EQ(newest(dir.file("missing/NODELIST")), "");
  EXPECT_EQ(newest(dir.path() + "/"), "");
}

TEST_F(NewestFolder, ARelativeNameLooksInTheWorkingFolder) {
  put("NODELIST.122", 1000);
  char* const cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string found = newest("NODELIST");
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);
  EXPECT_EQ(found, "NODELIST.122");
}

#ifndef _WIN32
// --- the newest list, end to end --------------------------------------------

// A folder with the sample, cut by the sample's criteria (plain) and for
// N700 (good) as a plain file, to compare what the newest list gives.
class NewestList : public SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    cutplain();
    cutgood();
  }

  void stamp(const std::string& name, long sec) {
    ASSERT_TRUE(sh("touch -d @" + std::to_string(sec) + " " + name));
  }
};

TEST_F(NewestList, TheNewestFileIsReadAndNamed) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  ASSERT_TRUE(sh("mkdir fido && cp NODELIST.355 fido/nodelist.115 && zip -q -j fido/NODELIST.Z29 NODELIST.355"));
  stamp("fido/nodelist.115", 1000000000);
  stamp("fido/NODELIST.Z29", 1000000100);
  struct Case {
    std::string source, line;
  };
  // Names are compared without regard to case.
  for (const char* source : {"fido/NODELIST", "fido/nodelist", "fido/NodeList"}) {
    SCOPED_TRACE(source);
    const RunResult r = cut(source, "x.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, screenwith("Reading NODELIST.355 from NODELIST.Z29"));
    EXPECT_TRUE(readfile(dir.file("x.txt")) == plainextract);
  }
  stamp("fido/nodelist.115", 1000000200);
  const RunResult r = cut("fido/NODELIST", "x.txt");
  EXPECT_EQ(r.status, 0);
  // The info block names nodelist.115, which changes the CRC on the screen.
  ASSERT_TRUE(sh("cp fido/nodelist.115 NODELIST.115"));
  std::string want = cut("NODELIST.115", "ref.txt").out;
  EXPECT_EQ(r.out, want.insert(want.find(rightsline) + rightsline.size(), "Reading nodelist.115\n"));
  EXPECT_TRUE(readfile(dir.file("x.txt")) == extractfrom("NODELIST.115"));
  const RunResult q = cut("fido/NODELIST", "q.txt", true);
  EXPECT_EQ(q.out, "");
  EXPECT_TRUE(readfile(dir.file("q.txt")) == extractfrom("NODELIST.115"));
}

TEST_F(NewestList, NothingOfThatNameIsStatus2) {
  ASSERT_TRUE(sh("mkdir fido && cp NODELIST.355 fido/NODELIST.TXT && cp NODELIST.355 fido/OTHER.122"));
  writefile(dir.file("keep.txt"), "precious");
  const struct {
    const char* source;
    const char* why;
  } cases[] = {
      {"fido/NODELIST", "There is no list named fido/NODELIST.*"},
      {"nofolder/NODELIST", "There is no list named nofolder/NODELIST.*"},
      {"fido/NODELIST.122", "There is no file fido/NODELIST.122."},
      {"NODELIS", "There is no list named NODELIS.*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const RunResult r = cut(c.source, "keep.txt");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.why + std::string("\n") + message("Unable to open input file"));
    EXPECT_EQ(readfile(dir.file("keep.txt")), "precious");
  }
}

TEST_F(NewestList, TheNewestListIsNeverTheRunsOwnExtract) {
  // In a folder holding NODELIST.355 only, -s NODELIST -d NODELIST.R71
  // worked once; the second run found its own last extract the newest list
  // (status 3), and -d NODELIST.S71 then cut that extract.
  std::filesystem::create_directory(dir.file("nl"));
  std::filesystem::rename(dir.file("NODELIST.355"), dir.file("nl/NODELIST.355"));
  for (int run = 0; run < 2; ++run) {
    const RunResult r = runsegraker(dir.path(), {"-q", "-s", "nl/NODELIST", "-d", "nl/NODELIST.R71", "N700"});
    EXPECT_EQ(r.status, 0) << "run " << run << ": " << r.out;
    EXPECT_TRUE(readfile(dir.file("nl/NODELIST.R71")) == good) << "run " << run;
  }
  const RunResult other = runsegraker(dir.path(), {"-s", "nl/NODELIST", "-d", "nl/NODELIST.S71", "N700"});
  EXPECT_EQ(other.status, 0);
  EXPECT_NE(other.out.find("\nReading NODELIST.355\n"), std::string::npos) << other.out;
  EXPECT_TRUE(readfile(dir.file("nl/NODELIST.S71")) == good);
  EXPECT_EQ(listing(dir.file("nl")), (std::vector<std::string>{"NODELIST.355", "NODELIST.R71", "NODELIST.S71"}));
}
#endif

}  // namespace
