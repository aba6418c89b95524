// Opening the source on its own: what openfile and the plan make of a
// plain list, an archive, a pipe, a file that is no text, and a base name
// that stands for the newest list of a folder, without a run around them.
#include "read/source.h"
#include "read/plan.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runner.h"

namespace {

// Everything the source's reader gives, to its end; "(error)" on a read
// error.
std::string contents(Source& s) {
  return readall(*s.reader);
}

const std::string list = ";A Testnet Nodelist for Friday, December 21, 2026 -- Day number 355 : 12345\r\n"
                         "Zone,1,Some_Zone,Somewhere,Sysop,1-1-1,300,CM\r\n";

TEST(Source, OpeningAFile) {
  TempDir dir;
  const std::string nul = std::string(";A list\0with a NUL\r\n", 20) + "Zone,1\r\n";
  const std::string nullater = ";A list\r\n" + std::string("Zone,1\0\r\n", 9);
  const std::string arc = std::string("\x1a\x08NODELIST.355\0", 15) + std::string(40, 'x');
  writefile(dir.file("NODELIST.355"), list);
  // Not NUL.355: Windows takes a name of NUL with any extension for its
  // null device.
  writefile(dir.file("ZERO.355"), nul);
  writefile(dir.file("LATER.355"), nullater);
  writefile(dir.file("NODELIST.A55"), arc);
  writefile(dir.file("EMPTY.355"), "");
  std::filesystem::create_directory(fspath(dir.file("folder")));
  struct Case {
    const char* what;
    std::string path;
    Status status;
    std::string name, why, bytes;  // bytes: what the reader gives, when it opens
  };
  const Case cases[] = {
      {"a plain list", dir.file("NODELIST.355"), Status::ok, "NODELIST.355", "", list},
      {"an empty file", dir.file("EMPTY.355"), Status::ok, "EMPTY.355", "", ""},
      {"a NUL in the first line", dir.file("ZERO.355"), Status::input, "ZERO.355", "ZERO.355 is not a nodelist", ""},
      {"a NUL in a later line, which the scan deals with", dir.file("LATER.355"), Status::ok, "LATER.355", "",
       nullater},
      {"an ARC archive", dir.file("NODELIST.A55"), Status::input, "",
       "NODELIST.A55 is an ARC archive, which SEGRAKER cannot read: unpack it first.", ""},
      {"a folder", dir.file("folder"), Status::input, "", dir.file("folder") + " is a folder.", ""},
      {"nothing there", dir.file("missing.355"), Status::input, "",
       "Cannot read " + dir.file("missing.355") + ": No such file or directory.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source s;
    EXPECT_EQ(openfile(c.path, s), c.status);
    EXPECT_EQ(s.why, c.why);
    if (c.status != Status::ok) continue;
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.infoname, c.path);
    EXPECT_EQ(s.container, "");
    EXPECT_EQ(s.reading(), c.name);
    EXPECT_EQ(s.info.kind, FileInfo::regular);
    EXPECT_EQ(contents(s), c.bytes);
    EXPECT_TRUE(s.close());
  }
}

TEST(Source, OpeningTheListInAnArchive) {
  Source s;
  ASSERT_EQ(openfile(SAMPLE_ZIP, s), Status::ok) << s.why;
  EXPECT_EQ(s.name, "NODELIST.355");
  EXPECT_EQ(s.container, "NODELIST.Z55");
  EXPECT_EQ(s.reading(), "NODELIST.355 from NODELIST.Z55");
  EXPECT_EQ(s.damage(), "");
  EXPECT_TRUE(contents(s) == readfile(SAMPLE_NODELIST));
  // The screen says where the list came from.
  Source named;
  ASSERT_EQ(openfile(SAMPLE_ZIP, named), Status::ok);
  EXPECT_TRUE(named.named);
  EXPECT_EQ(named.reading(), "NODELIST.355 from NODELIST.Z55");
}

#ifndef _WIN32
TEST(Source, OpeningAPipe) {
  // A pipe's first line is looked at in the reader's buffer, where it
  // stays to be read.
  struct Case {
    const char* what;
    std::string bytes;
    Status status;
  };
  const Case cases[] = {
      {"a list", list, Status::ok},
      {"a NUL in the first line", std::string(";A list\0\r\nZone,1\r\n", 18), Status::input},
      {"nothing at all", "", Status::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(makepipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<long>(c.bytes.size()));
    close(fds[1]);
    Source s;
    const std::string path = "/dev/fd/" + std::to_string(fds[0]);
    EXPECT_EQ(openfile(path, s), c.status);
    if (c.status == Status::ok) {
      EXPECT_EQ(s.info.kind, FileInfo::other);
      EXPECT_EQ(contents(s), c.bytes);
    } else {
      EXPECT_EQ(s.why, std::to_string(fds[0]) + " is not a nodelist");
    }
    close(fds[0]);
  }
}
#endif

TEST(Source, ABaseNameIsTheNewestListOfItsFolder) {
  // Neither this run's extract, nor an extract of an earlier run, nor a
  // nodediff of the same name is the newest list, however new its file.
  TempDir dir;
  writefile(dir.file("NODELIST.300"), list);
  setmodified(dir.file("NODELIST.300"), 1000000000, 0);
  struct Case {
    const char* what;
    std::string name;   // a newer file named like the lists
    std::string bytes;  // what it holds
    std::string destination;
    std::string chosen;
  };
  const Case cases[] = {
      {"a newer list", "NODELIST.307", list, "seg.txt", "NODELIST.307"},
      {"this run's extract", "NODELIST.310", list, "NODELIST.310", "NODELIST.300"},
      {"an earlier extract", "NODELIST.311", ";A Extracted with SEGRAKER\r\n", "seg.txt", "NODELIST.300"},
      {"a nodediff", "NODELIST.312", list.substr(0, list.find('\n') + 1) + "D1\r\nA1\r\n;A a new list\r\n", "seg.txt",
       "NODELIST.300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(dir.file(c.name), c.bytes);
    setmodified(dir.file(c.name), 1100000000, 0);
    Plan plan;
    ASSERT_EQ(makeplan(dir.file("NODELIST"), false, "", dir.file(c.destination), ListDate{}, plan), Status::ok) << plan.why;
    EXPECT_EQ(plan.list, dir.file(c.chosen));
    EXPECT_TRUE(plan.listfound) << "the screen names the list found";
    std::filesystem::remove(fspath(dir.file(c.name)));
  }
  Plan none;
  EXPECT_EQ(makeplan(dir.file("NOSUCH"), false, "", "", ListDate{}, none), Status::input);
  EXPECT_EQ(none.why, "There is no list named " + dir.file("NOSUCH") + ".*");
}

}  // namespace
