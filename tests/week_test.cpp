// The edges that a week of cron jobs meets, end to end, one test each:
// damaged and unusual archives, destinations that are descriptors, long
// names, the tool's own extracts beside the lists, and criteria read from a
// file with blank lines. Each checks the status, the screen, the bytes of
// the destination and that no temporary file is left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runner.h"

namespace {

std::string message(const std::string& text) {
  return "\n     **  " + text + "  **\n\n";
}

const std::string oldextract = "last week's good extract\r\n";

class Week : public ::testing::Test {
 protected:
  void SetUp() override {
    writefile(dir.file("NODELIST.355"), readfile(SAMPLE_NODELIST));
    const RunResult r = runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", "good.txt", "N700"});
    ASSERT_EQ(r.status, 0) << r.out;
    good = readfile(dir.file("good.txt"));
    unlink(dir.file("good.txt").c_str());
  }

  // Runs cmd in the test's folder; false when it fails.
  bool sh(const std::string& cmd) {
    return std::system(("cd '" + dir.path() + "' && (" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
  }

  TempDir dir;
  std::string good;  // the extract of N700 from the sample
};

TEST_F(Week, ADamagedGzipIsStatus8) {
  // libarchive reads gzip without checking its CRC-32: a changed bit gave
  // a changed node line under a good segment CRC.
  if (!have("gzip")) GTEST_SKIP() << "gzip is not installed";
  ASSERT_TRUE(sh("gzip -c NODELIST.355 > NODELIST.Z55"));
  std::string packed = readfile(dir.file("NODELIST.Z55"));
  packed[packed.size() / 2] = static_cast<char>(packed[packed.size() / 2] ^ 0x10);
  writefile(dir.file("NODELIST.Z55"), packed);
  writefile(dir.file("seg.txt"), oldextract);
  const RunResult r = runsegraker(dir.path(), {"-q", "-s", "NODELIST.Z55", "-d", "seg.txt", "N700"});
  EXPECT_EQ(r.status, 8);
  EXPECT_TRUE(r.out.starts_with("NODELIST.Z55 is damaged: ")) << r.out;
  EXPECT_TRUE(r.out.ends_with(".\n" + message("Problem reading input file"))) << r.out;
  EXPECT_EQ(readfile(dir.file("seg.txt")), oldextract);
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"NODELIST.355", "NODELIST.Z55", "seg.txt"}));
  // Cut short, or with something after its end, it is damaged too; padded
  // with NUL bytes, or in two members (its two halves), it is read.
  ASSERT_TRUE(sh("mkdir short tail padded two && gzip -c NODELIST.355 > one.gz"
                 " && head -c 300 one.gz > short/NODELIST.355.gz && (cat one.gz; echo x) > tail/NODELIST.355.gz"
                 " && (cat one.gz; head -c 512 /dev/zero) > padded/NODELIST.355.gz"
                 " && head -c 1000 NODELIST.355 | gzip -c > two/NODELIST.355.gz"
                 " && tail -c +1001 NODELIST.355 | gzip -c >> two/NODELIST.355.gz"));
  for (const char* name : {"short/NODELIST.355.gz", "tail/NODELIST.355.gz"})
    EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", name, "-d", "seg.txt", "N700"}).status, 8) << name;
  for (const char* name : {"padded/NODELIST.355.gz", "two/NODELIST.355.gz"}) {
    EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", name, "-d", "seg.txt", "N700"}).status, 0) << name;
    EXPECT_TRUE(readfile(dir.file("seg.txt")) == good) << name;
  }
}

TEST_F(Week, EveryFormatLibarchiveReadsIsReadThroughIt) {
  // These were taken for text: a garbage extract with status 0, a tar
  // even passing -c with its header's NUL bytes in line 1.
  struct Case {
    std::string tool, make, source, line;
  };
  const std::vector<Case> cases = {
      {"tar", "tar -cf NODELIST.T55 NODELIST.355", "NODELIST.T55", "Reading NODELIST.355 from NODELIST.T55"},
      {"tar", "tar -czf nodelist.tgz NODELIST.355", "nodelist.tgz", "Reading NODELIST.355 from nodelist.tgz"},
      {"bsdtar", "bsdtar -c --format raw -Z -f NODELIST.355.Z NODELIST.355", "NODELIST.355.Z",
       "Reading NODELIST.355 from NODELIST.355.Z"},
      {"bsdtar", "bsdtar -c --format raw --lzip -f NODELIST.355.lz NODELIST.355", "NODELIST.355.lz",
       "Reading NODELIST.355 from NODELIST.355.lz"},
      {"bsdtar", "bsdtar -c --format raw --lz4 -f NODELIST.355.lz4 NODELIST.355", "NODELIST.355.lz4",
       "Reading NODELIST.355 from NODELIST.355.lz4"},
      {"bsdtar", "bsdtar -c --format raw --lzma -f NODELIST.355.lzma NODELIST.355", "NODELIST.355.lzma",
       "Reading NODELIST.355 from NODELIST.355.lzma"},
      {"bsdtar", "bsdtar -c --format cpio -f NODELIST.C55 NODELIST.355", "NODELIST.C55",
       "Reading NODELIST.355 from NODELIST.C55"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    if (!have(c.tool)) {
      std::printf("skipped %s: %s is not installed\n", c.source.c_str(), c.tool.c_str());
      continue;
    }
    ASSERT_TRUE(sh(c.make));
    const RunResult r = runsegraker(dir.path(), {"-c", "-s", c.source, "-d", "seg.txt", "N700"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n" + c.line + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(readfile(dir.file("seg.txt")) == good);
  }
}

TEST_F(Week, AnEncryptedArchiveSaysSoAndIsStatus8) {
  struct Case {
    std::string tool, make, source;
  };
  const std::vector<Case> cases = {
      {"zip", "zip -q -P secret NODELIST.Z55 NODELIST.355", "NODELIST.Z55"},
      {"7z", "7z a -bd -psecret NODELIST.755 NODELIST.355", "NODELIST.755"},
      {"7z", "7z a -bd -psecret -mhe=on HEADERS.755 NODELIST.355", "HEADERS.755"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    if (!have(c.tool)) continue;
    ASSERT_TRUE(sh(c.make));
    writefile(dir.file("seg.txt"), oldextract);
    const RunResult r = runsegraker(dir.path(), {"-q", "-s", c.source, "-d", "seg.txt", "N700"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.out, c.source + " is encrypted, which SEGRAKER cannot read: unpack it first.\n" +
                         message("Problem reading input file"));
    EXPECT_EQ(readfile(dir.file("seg.txt")), oldextract);
  }
}

TEST_F(Week, AFilterLibarchiveRunsAsAProgramIsNotRun) {
  // Debian's libarchive reads lzop by starting the lzop program: a source
  // file does not start programs. A libarchive that has it built in reads it.
  if (!have("lzop")) GTEST_SKIP() << "lzop is not installed";
  ASSERT_TRUE(sh("lzop -c NODELIST.355 > NODELIST.355.lzo"));
  const RunResult r = runsegraker(dir.path(), {"-q", "-s", "NODELIST.355.lzo", "-d", "seg.txt", "N700"});
  if (r.status == 0) {
    EXPECT_TRUE(readfile(dir.file("seg.txt")) == good);
  } else {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "NODELIST.355.lzo is an lzop file, which SEGRAKER cannot read: unpack it first.\n" +
                         message("Unable to open input file"));
  }
}

TEST_F(Week, ADescriptorAsDestinationIsWrittenAsItStands) {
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

TEST_F(Week, ALongNameStillGetsATemporaryFile) {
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

TEST_F(Week, TheNewestListIsNeverTheRunsOwnExtract) {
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

TEST_F(Week, ABlankLineOfACriteriaFileIsNoCriterion) {
  // `segraker ... $(cat nets.txt)` of a CR LF file with an empty line gives
  // "N700\r", "\r", "R71\r": the "\r" alone made Zone 0, Region 0 and Net 0.
  const RunResult r = runsegraker(dir.path(), {"-s", "NODELIST.355", "-d", "seg.txt", "N700\r", "\r", " \t", "R71\r"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Extracting:   Net 700\n              Region 71\n              \n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Not found in the source"), std::string::npos) << r.out;
  const std::string x = readfile(dir.file("seg.txt"));
  EXPECT_NE(x.find(";A Extracting:     Net 700\r\n;A                 Region 71\r\n;A \r\n"), std::string::npos);
  // An empty argument is still a bare criterion, as it always was.
  const RunResult empty = runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", "seg.txt", ""});
  EXPECT_EQ(empty.status, 0);
  EXPECT_NE(readfile(dir.file("seg.txt")).find(";A Extracting:     Zone 0\r\n"), std::string::npos);
}

}  // namespace
