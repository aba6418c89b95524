// Where the extract goes, end to end: descriptors handed down by a shell,
// written where they stand, and names too long for a temporary name of
// their own made one that fits. Each checks the status, the screen, the
// bytes of the destination and that no temporary file is left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner.h"
#include "samplefolder.h"
#include "texts.h"

namespace {

const std::string oldextract = "last week's good extract\r\n";

class Outputs : public SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    cutgood();
  }
};

TEST_F(Outputs, ADescriptorAsDestinationIsWrittenAsItStands) {
  // `segraker ... -d /dev/stdout >> app.log` replaced app.log, and
  // `(echo hdr; segraker ... -d /dev/stdout) > f` lost the header. An
  // appending descriptor, which cannot be written at an offset, gets its
  // CRC from a first pass that counts it.
  struct Case {
    const char* what;
    std::string destination;
    int fd;        // the descriptor it names
    int flags;     // how the test opens the file on it
  };
  const Case cases[] = {
      {"appended standard output", "/dev/stdout", 1, O_WRONLY | O_APPEND},
      {"standard output after a header", "/dev/stdout", 1, O_WRONLY},
      {"descriptor 3 appended", "/dev/fd/3", 3, O_WRONLY | O_APPEND},
      {"descriptor 3 through /proc", "/proc/self/fd/3", 3, O_WRONLY},
      {"standard error appended", "/dev/stderr", 2, O_WRONLY | O_APPEND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file as a shell opens it for the run, after a header it wrote
    // (or an earlier log's lines): at its end.
    const std::string log = dir.file("app.log");
    writefile(log, "LOG\n");
    const int fd = open(log.c_str(), c.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 0, SEEK_END), 4);
    const std::string outpath = dir.file(".out");
    const pid_t pid = startsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", c.destination, "N700"},
                                    [&](posix_spawn_file_actions_t& fa) {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      if (c.fd != 1) posix_spawn_file_actions_addopen(&fa, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_adddup2(&fa, fd, c.fd);
    });
    close(fd);
    RunResult r;
    finishsegraker(pid, dir.path(), r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(readfile(log) == "LOG\n" + good) << ::testing::PrintToString(readfile(log));
    if (c.fd != 1) {
      EXPECT_EQ(readfile(outpath), "");
    }
    unlink(outpath.c_str());
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"NODELIST.355", "app.log"}));
  }
}

TEST_F(Outputs, ALongNameStillGetsATemporaryFile) {
  // With a name of 250 bytes, ".NAME.XXXXXX" passed the longest name the
  // folder takes: the run wrote in place, and a failed run (or a SIGTERM)
  // left a fragment where last week's extract was.
  const std::string name = std::string(246, 'n') + ".txt";
  writefile(dir.file(name), oldextract);
  // A list that fails its CRC check: with -c nothing may be published.
  std::string damaged = readfile(SAMPLE_NODELIST);
  damaged[damaged.find("Saltmere_Net")] = 's';
  writefile(dir.file("DAMAGED.355"), damaged);
  const RunResult failed = runsegraker(dir.path(), {"-q", "-c", "-s", "DAMAGED.355", "-d", name, "N700"});
  EXPECT_EQ(failed.status, 9);
  EXPECT_EQ(failed.out, message("Source nodelist fails its CRC check"));
  EXPECT_EQ(readfile(dir.file(name)), oldextract);
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"DAMAGED.355", "NODELIST.355", name}));

  struct stat before, after;
  ASSERT_EQ(stat(dir.file(name).c_str(), &before), 0);
  const RunResult ok = runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", name, "N700"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_TRUE(readfile(dir.file(name)) == good);
  ASSERT_EQ(stat(dir.file(name).c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not put in place";
  // A name with characters of several bytes is cut between characters.
  std::string wide;
  while (wide.size() < 240) wide += "\xc3\xa9";
  wide += ".txt";
  EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", wide, "N700"}).status, 0);
  EXPECT_TRUE(readfile(dir.file(wide)) == good);
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"DAMAGED.355", "NODELIST.355", name, wide}));
}

}  // namespace
