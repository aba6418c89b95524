// Finding the newest list of a folder by name and modification time.
#include "newest.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner.h"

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

// The newest list, any candidate taken.
std::string newest(const std::string& path) {
  return newestlist(path, [](const std::string&, const FileInfo&) { return true; });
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

TEST_F(NewestFolder, ACandidateNotTakenGivesWayToTheNextInOrder) {
  put("NODELIST.115", 1000);
  put("NODELIST.122", 3000);
  put("NODELIST.R17", 2000);
  std::vector<std::string> asked;
  const std::string found = newestlist(dir.file("NODELIST"), [&](const std::string& path, const FileInfo& info) {
    asked.push_back(path);
    EXPECT_EQ(info.kind, FileInfo::regular);
    return !path.ends_with(".122") && !path.ends_with(".R17");
  });
  EXPECT_EQ(found, dir.file("NODELIST.115"));
  EXPECT_EQ(asked, (std::vector<std::string>{dir.file("NODELIST.122"), dir.file("NODELIST.R17"), dir.file("NODELIST.115")}));
}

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

}  // namespace
