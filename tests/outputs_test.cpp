// Where the extract goes, end to end: descriptors handed down by a shell,
// written where they stand; names too long for a temporary name of their
// own made one that fits; devices, pipes and standard output; links, modes
// and read-only folders kept as they were. Each checks the status, the
// screen, the bytes of the destination and that no temporary file is left.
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
  std::string src() const { return dir.file("NODELIST.355"); }
  void expectsourceintact() const {
    EXPECT_EQ(readfile(src()), readfile(SAMPLE_NODELIST)) << "the source was changed";
  }
  // A run that ended with code and its message, after the line why.
  static void expectfailure(const RunResult& r, int code, const std::string& why) {
    EXPECT_EQ(r.status, code);
    EXPECT_EQ(r.out, why + "\n" + statusmessage(code));
    EXPECT_EQ(r.err, "");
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

TEST_F(Outputs, DevicesThatDoNotFail) {
  // An empty character device is an empty source; a sink that accepts and
  // seeks is a good extract. Neither is truncated or refused.
  const RunResult fromnull = runsegraker(dir.path(), {"-q", "-s", "/dev/null", "-d", "seg.txt", "Z7"});
  EXPECT_EQ(fromnull.status, 0);
  EXPECT_EQ(fromnull.out, "");
  EXPECT_EQ(fromnull.err, "");
  EXPECT_TRUE(wellformed(readfile(dir.file("seg.txt"))));

  const RunResult tonull = runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", "/dev/null", "Z7"});
  EXPECT_EQ(tonull.status, 0);
  EXPECT_EQ(tonull.out, "");
  EXPECT_EQ(tonull.err, "");
  expectsourceintact();
}

TEST_F(Outputs, ExtractToAPipeIsTheExtractOfAFile) {
  const std::vector<std::string> criteria = {"N700", "r71", "9"};
  std::vector<std::string> tofile = {"-q", "-s", "NODELIST.355", "-d", "seg.txt"};
  tofile.insert(tofile.end(), criteria.begin(), criteria.end());
  const RunResult ref = runsegraker(dir.path(), tofile);
  ASSERT_EQ(ref.status, 0);
  const std::string filed = readfile(dir.file("seg.txt"));
  ASSERT_TRUE(wellformed(filed));

  std::vector<std::string> topipe = {"-q", "-s", "NODELIST.355", "-d", "/dev/stdout"};
  topipe.insert(topipe.end(), criteria.begin(), criteria.end());
  const RunResult r = runpiped(dir.path(), topipe);
  // A pipe cannot be rewound, but the source can be read again: the CRC is
  // counted first and the pipe gets it in line 1.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, filed);
  expectsourceintact();
}

TEST_F(Outputs, PublishedExtractKeepsLinksAndMode) {
  ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", "ref.txt", "N700"}).status, 0);
  const std::string good = readfile(dir.file("ref.txt"));
  ASSERT_TRUE(wellformed(good));
  const std::string old = "last week's good extract\r\n";

  struct LinkCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
    const char* extract;  // the path given to -d
    const char* file;     // the file the links end at
    bool fileexists;
  };
  const LinkCase linkcases[] = {
      {"link into another folder", {{"lnk", "sub/real.txt"}}, "lnk", "sub/real.txt", true},
      {"link to a relative link", {{"sub/inner", "real.txt"}, {"lnk", "sub/inner"}}, "lnk", "sub/real.txt", true},
      {"link to a file not there yet", {{"lnk", "sub/fresh.txt"}}, "lnk", "sub/fresh.txt", false},
  };
  for (const LinkCase& c : linkcases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    writefile(d.file("NODELIST.355"), readfile(SAMPLE_NODELIST));
    std::filesystem::create_directory(d.file("sub"));
    if (c.fileexists) writefile(d.file(c.file), old);
    for (const auto& [name, to] : c.links) std::filesystem::create_symlink(to, d.file(name));
    const RunResult r = runsegraker(d.path(), {"-q", "-s", "NODELIST.355", "-d", c.extract, "N700"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    for (const auto& [name, to] : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(d.file(name))) << name << " is no longer a link";
      EXPECT_EQ(std::filesystem::read_symlink(d.file(name)), to);
    }
    EXPECT_EQ(readfile(d.file(c.file)), good);
    // No temporary file left in either folder.
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"NODELIST.355", "lnk", "sub"}));
    EXPECT_EQ(listing(d.file("sub")).size(), c.links.size());
  }

  struct ModeCase {
    mode_t existing;  // mode of the old extract, 0 for none
    mode_t mask;      // the umask of the run
    mode_t want;
  };
  const ModeCase modecases[] = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0604, 077, 0604}, {0664, 0, 0664},
      {0, 022, 0644},    {0, 027, 0640},    {0, 0, 0666},
  };
  for (const ModeCase& c : modecases) {
    SCOPED_TRACE("old mode " + std::to_string(c.existing) + ", umask " + std::to_string(c.mask));
    unlink(dir.file("seg.txt").c_str());
    if (c.existing) {
      writefile(dir.file("seg.txt"), old);
      chmod(dir.file("seg.txt").c_str(), c.existing);
    }
    const mode_t saved = umask(c.mask);
    const RunResult r = runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", "seg.txt", "N700"});
    umask(saved);
    EXPECT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("seg.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(readfile(dir.file("seg.txt")), good);
  }
}

TEST_F(Outputs, ReadOnlyFolderWithWritableExtractIsWrittenInPlace) {
  ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", "ref.txt", "N700"}).status, 0);
  const std::string good = readfile(dir.file("ref.txt"));
  // A folder in which no file can be made, with an extract that can be
  // written: root could make files there, so the run goes as nobody, who
  // owns the extract but not the folder.
  const std::string ro = dir.file("ro");
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  writefile(ro + "/seg.txt", "last week's good extract, with more bytes than the new one has...\r\n" +
                                 std::string(2000, 'x'));
  if (geteuid() == 0) {
    ASSERT_EQ(chown((ro + "/seg.txt").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  }
  ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
  struct stat before, after;
  ASSERT_EQ(stat((ro + "/seg.txt").c_str(), &before), 0);
  // nobody may not reach the build's folder (a clone in a folder of mode
  // 0700, say): a copy of the program beside the files is run.
  const std::string program = dir.file("segraker");
  copyfile(SEGRAKER_BIN, program);

  const RunResult r =
      runsegrakerwith(dir.path(), {"-q", "-s", "NODELIST.355", "-d", "ro/seg.txt", "N700"}, becomenobody, program);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readfile(ro + "/seg.txt"), good) << "not truncated to the new extract";
  ASSERT_EQ(stat((ro + "/seg.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "not written in place";
  EXPECT_EQ(listing(ro), std::vector<std::string>{"seg.txt"});

  // A new extract cannot be made there at all.
  expectfailure(
      runsegrakerwith(dir.path(), {"-q", "-s", "NODELIST.355", "-d", "ro/new.txt", "N700"}, becomenobody, program), 3,
      "Cannot open ro/new.txt: Permission denied.");
  EXPECT_EQ(listing(ro), std::vector<std::string>{"seg.txt"});
  chmod(ro.c_str(), 0755);
}

TEST_F(Outputs, ExtractThatIsStandardOutputIsWrittenInPlaceAndQuiet) {
  ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", "ref.txt", "N700", "r71"}).status, 0);
  const std::string good = readfile(dir.file("ref.txt"));
  ASSERT_TRUE(wellformed(good));
  for (const char* extract : {"seg.txt", "/dev/stdout", "./sub/../seg.txt"}) {
    SCOPED_TRACE(extract);
    std::filesystem::create_directories(dir.file("sub"));
    // As `segraker ... -d seg.txt >seg.txt` sets it up, without -q.
    const std::string seg = dir.file("seg.txt");
    writefile(seg, "last week's good extract\r\n");
    struct stat before, after;
    ASSERT_EQ(stat(seg.c_str(), &before), 0);
    const pid_t pid = startsegraker(dir.path(), {"-s", "NODELIST.355", "-d", extract, "N700", "r71"},
                                    [&seg](posix_spawn_file_actions_t& fa) {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 1, seg.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    });
    RunResult r;
    finishsegraker(pid, dir.path(), r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readfile(seg), good) << "screen text in the extract, or the extract not there";
    // A rename would leave standard output writing to a file with no name.
    ASSERT_EQ(stat(seg.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "not written in place";
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"NODELIST.355", "ref.txt", "seg.txt", "sub"}));
  }
}

}  // namespace
