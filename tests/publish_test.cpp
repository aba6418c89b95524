// Publication on its own: the temporary file beside the target from its
// opening to its rename or its removal, and the paths it refuses, without
// a run of the program around it.
#include "write/publish.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runner.h"

namespace {

// True only when writeto reports every byte taken and closefile then succeeds. The descriptor is
// closed here, so a test that goes on to publish renames a file that is complete and no longer
// open.
bool put(int fd, const std::string& bytes) {
  return writeto(fd, bytes.data(), bytes.size()) == static_cast<long>(bytes.size()) && closefile(fd);
}

// The names in dir that a publication left there besides the ones a test
// made.
std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> left;
  // A temporary is told by its leading dot alone, so a test here must not give a file of its own
  // such a name, or the counts below go wrong.
  for (const std::string& name : listing(dir))
    if (name.starts_with(".")) left.push_back(name);
  return left;
}

TEST(Publication, TheTemporaryFileFromItsOpeningToItsEnd) {
  struct Case {
    const char* what;
    bool existed;  // a target with "old" in it was there before
    Publication::Kind kind;
    bool publish;  // else the publication ends unpublished, as a failed run
  };
  const Case cases[] = {
      {"an extract over last week's, published", true, Publication::Kind::extract, true},
      {"an extract over last week's, not published", true, Publication::Kind::extract, false},
      {"a new extract, published", false, Publication::Kind::extract, true},
      {"a new extract, not published", false, Publication::Kind::extract, false},
      {"a kept list over last week's, published", true, Publication::Kind::keptlist, true},
      {"a kept list over last week's, not published", true, Publication::Kind::keptlist, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writefile(dir.file("source"), "the source\r\n");
    FileInfo source;
    ASSERT_TRUE(pathinfo(dir.file("source"), source));
    const std::string target = dir.file("seg.txt");
    if (c.existed) writefile(target, "old");
    {
      // The inner scope ends the publication before the checks that follow it. In the unpublished
      // cases nothing else is called, so it is the destructor that must remove the temporary file.
      Publication p;
      const int fd = p.open(target, source, c.kind);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(p.target(), target);
      EXPECT_FALSE(p.isscreen());
      // Written under a name of its own in the same folder: the target is
      // as it was until the rename.
      const std::vector<std::string> temp = temporaries(dir.path());
      // An ASSERT, because temp[0] is read next and would be out of range on an empty list.
      ASSERT_EQ(temp.size(), 1u);
      EXPECT_TRUE(temp[0].starts_with(".seg.txt.")) << temp[0];
      ASSERT_TRUE(put(fd, "new"));
      EXPECT_EQ(exists(target) ? readfile(target) : "(none)", c.existed ? "old" : "(none)");
      if (c.publish) {
        EXPECT_TRUE(p.publish());
        EXPECT_TRUE(p.publish()) << "a second call has nothing left to do";
      }
    }
    EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
    // With publish the target holds "new" whatever was there; without it, the state from before:
    // "old" when existed is true, "(none)" when it is false. The published cases also show that
    // the destructor leaves the renamed file alone.
    EXPECT_EQ(exists(target) ? readfile(target) : "(none)", c.publish ? "new" : c.existed ? "old" : "(none)");
    EXPECT_EQ(readfile(dir.file("source")), "the source\r\n");
  }
}

TEST(Publication, PathsItRefuses) {
  TempDir dir;
  writefile(dir.file("source"), "the source\r\n");
  // No case names this file as its path. It is a bystander that must still read "old" after every
  // case.
  writefile(dir.file("seg.txt"), "old");
  std::filesystem::create_directory(fspath(dir.file("folder")));
  FileInfo source;
  ASSERT_TRUE(pathinfo(dir.file("source"), source));
  const auto extract = Publication::Kind::extract;
  const auto keptlist = Publication::Kind::keptlist;
  struct Case {
    const char* what;
    std::string path;
    Publication::Kind kind;
    bool opens;
    std::string why;  // the line that says why it is refused
  };
  // The second case spells the source's path differently, so comparing the names as strings would
  // not catch it; the message repeats the path as it was given. For the same missing folder the
  // two kinds give different messages: the kept list's also names the folder, with its trailing
  // slash.
  const Case cases[] = {
      {"an extract over the source", dir.file("source"), extract, false,
       dir.file("source") + " is the source: it is never written over."},
      {"an extract over the source by another spelling", dir.path() + "/./source", extract, false,
       dir.path() + "/./source is the source: it is never written over."},
      {"an extract that is a folder", dir.file("folder"), extract, false, dir.file("folder") + " is a folder."},
      {"an extract in a folder that is not there", dir.file("missing/seg.txt"), extract, false,
       "Cannot open " + dir.file("missing/seg.txt") + ": No such file or directory."},
      {"a kept list over the source, which it may replace", dir.file("source"), keptlist, true, ""},
      {"a kept list that is a folder", dir.file("folder"), keptlist, false, dir.file("folder") + " is a folder."},
      {"a kept list in a folder that is not there", dir.file("missing/NODELIST.300"), keptlist, false,
       "Cannot write the list to " + dir.file("missing/NODELIST.300") + ": no new file can be made in " +
           dir.file("missing/") + " (No such file or directory), and the list is never written in place."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Publication p;
    const int fd = p.open(c.path, source, c.kind);
    EXPECT_EQ(fd >= 0, c.opens);
    EXPECT_EQ(p.why(), c.why);
    if (fd >= 0) {
      EXPECT_EQ(temporaries(dir.path()).size(), 1u);
      // Closed but never published, so even the kept list that may replace the source leaves it
      // unchanged. Its temporary file goes when p ends with this round, and the next case would
      // find it if it did not.
      closefile(fd);
    } else {
      EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{}) << "nothing is made for a refused path";
    }
    EXPECT_EQ(readfile(dir.file("source")), "the source\r\n");
    EXPECT_EQ(readfile(dir.file("seg.txt")), "old");
  }
  EXPECT_EQ(temporaries(dir.path()), std::vector<std::string>{});
}

#ifndef _WIN32
TEST(Publication, ThePublishedFileHasTheModeOfTheOneItReplaces) {
  TempDir dir;
  writefile(dir.file("source"), "the source\r\n");
  FileInfo source;
  ASSERT_TRUE(pathinfo(dir.file("source"), source));
  // 0640 and 0604 are neither 0600 nor 0644, the modes new files commonly get, so they match only
  // if the old mode is carried over. The trace prints them in decimal: 384, 416 and 388.
  for (const unsigned mode : {0600u, 0640u, 0604u}) {
    SCOPED_TRACE(mode);
    const std::string target = dir.file("seg.txt");
    // From the second round on, the target is the file published before, with that round's mode.
    // In the first round there is nothing to remove, which is no error.
    std::filesystem::remove(fspath(target));
    writefile(target, "old");
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    Publication p;
    const int fd = p.open(target, source, Publication::Kind::keptlist);
    ASSERT_GE(fd, 0) << p.why();
    ASSERT_TRUE(put(fd, "new"));
    ASSERT_TRUE(p.publish());
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
    // regular file's 0100640 becomes 0640, and a stray special bit would fail the comparison.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(readfile(target), "new");
  }
}
#endif

}  // namespace
