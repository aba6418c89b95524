// Faults and hostile input, end to end. Whatever goes wrong, the user must
// learn of it from the exit status and its message on standard output (on
// standard error only where the extract is standard output), nothing else
// may go to standard error, and the source nodelist must come through byte
// for byte.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diffmodel.h"
#include "read/unpack.h"
#include "runner.h"
#include "texts.h"


namespace {

// The lines a run that failed with code ends with.
std::string failure(int code) {
  if (code < 1 || code > 11) {
    ADD_FAILURE() << "no message known for code " << code;
    return "";
  }
  return statusmessage(code);
}

const std::string& sample() {
  static const std::string bytes = readfile(SAMPLE_NODELIST);
  return bytes;
}

const std::string trailer = ";S End of extracted file.\r\n;S \r\n";


// The body of an extract made with `entries` criteria: what lies between the
// info block (nine lines and one per further entry) and the trailer.
std::string body(const std::string& x, std::size_t entries) {
  const std::vector<std::string> lines = splitlines(x);
  const std::size_t head = 9 + entries;
  if (lines.size() < head + 2) {
    ADD_FAILURE() << "extract has only " << lines.size() << " lines";
    return {};
  }
  EXPECT_EQ(lines[head - 2] + lines[head - 1], ";A \r\n;\r\n") << "info block does not end where expected";
  EXPECT_EQ(lines[lines.size() - 2] + lines.back(), trailer);
  std::string b;
  for (std::size_t k = head; k + 2 < lines.size(); ++k) b += lines[k];
  return b;
}

// A run that failed with code, after the line why that says why.
void expectfailure(const RunResult& r, int code, const std::string& why) {
  EXPECT_EQ(r.status, code);
  EXPECT_EQ(r.out, why + "\n" + failure(code));
  EXPECT_EQ(r.err, "");
}


// How standard input and output are set up for a run whose screen output
// cannot be written.
enum class Screen { full, closed, closedwithinput, pipeclosed, pipeclosedearly };

RunResult runscreenfault(const std::string& dir, const std::vector<std::string>& args, Screen screen) {
  int p[2] = {-1, -1};
  const bool piped = screen == Screen::pipeclosed || screen == Screen::pipeclosedearly;
  if (piped && pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // A pipe whose reader is gone before the run starts.
  if (screen == Screen::pipeclosed) close(p[0]);
  const pid_t pid = startsegraker(dir, args, [screen, &p](posix_spawn_file_actions_t& fa) {
    if (screen == Screen::closedwithinput) {
      posix_spawn_file_actions_addclose(&fa, 0);
    } else {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    if (screen == Screen::full) {
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
    } else if (p[1] >= 0) {
      posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    } else {
      posix_spawn_file_actions_addclose(&fa, 1);
    }
  });
  if (piped) close(p[1]);
  if (screen == Screen::pipeclosedearly) {
    // As `| head -n 4` does: the first four lines, then the reader leaves.
    char c;
    for (int lines = 0; lines < 4 && read(p[0], &c, 1) == 1;)
      if (c == '\n') ++lines;
    close(p[0]);
  }
  RunResult r;
  finishsegraker(pid, dir, r);
  return r;
}


// Kills a program that has not ended in the time a hang is taken for, and
// then calls unblock, which must release the test from whatever it waits
// for (an open of a FIFO, say), so that a hang fails the test instead of
// stopping the suite.
class Deadline {
 public:
  Deadline(pid_t pid, std::function<void()> unblock = nullptr)
      : thread_([this, pid, unblock = std::move(unblock)] {
          std::unique_lock<std::mutex> lock(m_);
          if (cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) return;
          fired_ = true;
          kill(pid, SIGKILL);
          if (unblock) unblock();
        }) {}
  ~Deadline() { stop(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Ends the watch; true when the program had to be killed.
  bool stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Opens a FIFO, waiting for the other end as an open does, but never for
// longer than the program's Deadline allows.
void releasefifo(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_NONBLOCK);
  if (fd >= 0) close(fd);
}

// A run in a fresh folder that holds the sample nodelist as NODELIST.355.
class Faults : public ::testing::Test {
 protected:
  void SetUp() override { writefile(src(), sample()); }
  std::string src() const { return dir.file("NODELIST.355"); }
  void expectsourceintact() const { EXPECT_EQ(readfile(src()), sample()) << "the source was changed"; }

  TempDir dir;
};

// A source whose one net is far larger than any output buffer, so that a
// failing device refuses the body itself and not just the final flush.
std::string largenodelist() {
  std::string s = ";A Large test nodelist : 00000\r\nZone,5,Big_Zone,Somewhere,Sysop,1-1-1,300\r\n"
                  "Host,500,Big_Net,Somewhere,Sysop,1-1-1,300\r\n";
  for (int k = 1; k <= 40000; ++k) {
    const std::string n = std::to_string(k);
    s.append(",").append(n).append(",Node_").append(n).append(",Somewhere,Sysop,1-1-1,300,CM\r\n");
  }
  return s;
}

TEST_F(Faults, FullDeviceNeverEndsWithSuccess) {
  struct Case {
    const char* what;
    std::string source;
    const char* criterion;
  };
  const Case cases[] = {
      {"small extract: fails when the buffer goes out", sample(), "N700"},
      {"extract larger than the buffer: fails in the body", largenodelist(), "N500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(dir.file("in.txt"), c.source);
    const RunResult r = runsegraker(dir.path(), {"-q", "-s", "in.txt", "-d", "/dev/full", c.criterion});
    EXPECT_TRUE(r.status == 4 || r.status == 6) << "status " << r.status;
    if (r.status == 4 || r.status == 6) {
      EXPECT_EQ(r.out, std::string("Cannot ") + (r.status == 4 ? "write" : "close") + " /dev/full: No space left on device.\n" +
                           failure(r.status));
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readfile(dir.file("in.txt")), c.source) << "the source was changed";
  }
}

TEST_F(Faults, ExtractThatCannotBeCreated) {
  std::filesystem::create_directory(dir.file("sub"));
  struct Case {
    const char* what;
    const char* extract;
    const char* why;
  };
  const Case cases[] = {
      {"folder does not exist", "nosuch/seg.txt", "Cannot open nosuch/seg.txt: No such file or directory."},
      {"path is a folder", "sub", "sub is a folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", c.extract, "N700"});
    expectfailure(r, 3, c.why);
    expectsourceintact();
  }
  EXPECT_FALSE(exists(dir.file("nosuch")));
}

TEST_F(Faults, ExtractThatIsTheSourceIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> setup;
    std::string source, extract;
  };
  const Case cases[] = {
      {"same path", nullptr, "NODELIST.355", "NODELIST.355"},
      {"another relative path", [](const TempDir& d) { std::filesystem::create_directory(d.file("sub")); },
       "./NODELIST.355", "sub/../NODELIST.355"},
      {"absolute and relative path", nullptr, "NODELIST.355", ""},  // extract filled in below
      {"extract is a symbolic link to the source",
       [](const TempDir& d) { std::filesystem::create_symlink("NODELIST.355", d.file("link")); }, "NODELIST.355",
       "link"},
      {"source is a symbolic link to the extract",
       [](const TempDir& d) { std::filesystem::create_symlink("NODELIST.355", d.file("link")); }, "link",
       "NODELIST.355"},
      {"extract is a hard link to the source",
       [](const TempDir& d) { std::filesystem::create_hard_link(d.file("NODELIST.355"), d.file("hard")); },
       "NODELIST.355", "hard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    writefile(d.file("NODELIST.355"), sample());
    if (c.setup) c.setup(d);
    const std::string extract = c.extract.empty() ? d.file("NODELIST.355") : c.extract;
    const RunResult r = runsegraker(d.path(), {"-q", "-s", c.source, "-d", extract, "N700"});
    expectfailure(r, 3, extract + " is the source: it is never written over.");
    EXPECT_EQ(readfile(d.file("NODELIST.355")), sample()) << "the source was changed";
  }
}

TEST_F(Faults, LinksSurviveARefusedRun) {
  std::filesystem::create_symlink("NODELIST.355", dir.file("link"));
  std::filesystem::create_hard_link(src(), dir.file("hard"));
  for (const char* extract : {"link", "hard"}) {
    SCOPED_TRACE(extract);
    expectfailure(runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", extract, "N700"}), 3,
                  std::string(extract) + " is the source: it is never written over.");
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("link")), "NODELIST.355");
  EXPECT_EQ(std::filesystem::hard_link_count(src()), 2u);
  EXPECT_EQ(readfile(dir.file("hard")), sample());
}

TEST_F(Faults, DirectoryAsSourceLeavesTheExtractUntouched) {
  std::filesystem::create_directory(dir.file("sub"));
  const std::string old = "an extract from an earlier run\r\n";
  for (const char* source : {"sub", ".", "/"}) {
    SCOPED_TRACE(source);
    writefile(dir.file("seg.txt"), old);
    const RunResult r = runsegraker(dir.path(), {"-q", "-s", source, "-d", "seg.txt", "N700"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, std::string(source) + " is a folder.\n" + failure(2));
    EXPECT_EQ(readfile(dir.file("seg.txt")), old);
  }
  expectsourceintact();
}

// A file system of its own, mounted for a test (as root, where mounts are
// allowed) and taken down after.
class Mount {
 public:
  Mount(const std::string& at, const std::string& options) : at_(at) {
    std::filesystem::create_directories(fspath(at));
    ok_ = geteuid() == 0 && std::system(("mount -t tmpfs -o " + options + " tmpfs '" + at + "' 2>/dev/null").c_str()) == 0;
  }
  ~Mount() {
    if (ok_) std::system(("umount '" + at_ + "'").c_str());
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string at_;
  bool ok_ = false;
};

TEST_F(Faults, AFailingWriteNamesTheFileAndTheReason) {
  // The extract and the kept list on a full file system, a read-only one
  // and /dev/full: the line before the message says which file and what
  // the system said; the statuses are the ones these failures always had.
  const Mount full(dir.file("full"), "size=256k");
  const Mount ro(dir.file("ro"), "ro,size=64k");
  if (!full.ok() || !ro.ok()) GTEST_SKIP() << "file systems cannot be mounted here (root and mount(8) are needed)";
  writefile(dir.file("full/filler"), std::string(256 * 1024 - 16 * 1024, 'x'));
  writefile(dir.file("big.355"), largenodelist());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string why;
  };
  const Case cases[] = {
      {"the extract on a full file system", {"-q", "-s", "big.355", "-d", "full/seg.txt", "N500"}, 4,
       "Cannot write full/seg.txt: No space left on device."},
      {"the kept list on a full file system", {"-q", "-s", "big.355", "-w", "full/", "-d", "seg.txt", "N500"}, 4,
       "Cannot write full/big.355: No space left on device."},
      {"the extract on a read-only file system", {"-q", "-s", "big.355", "-d", "ro/seg.txt", "N500"}, 3,
       "Cannot open ro/seg.txt: Read-only file system."},
      {"the kept list on a read-only file system", {"-q", "-s", "big.355", "-w", "ro/", "-d", "seg.txt", "N500"}, 3,
       "Cannot write the list to ro/big.355: no new file can be made in ro/ (Read-only file system), and the list is "
       "never written in place."},
      {"the kept list to /dev/full", {"-q", "-s", "big.355", "-w", "/dev/full", "-d", "seg.txt", "N500"}, 4,
       "Cannot write /dev/full: No space left on device."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectfailure(runsegraker(dir.path(), c.args), c.status, c.why);
    EXPECT_FALSE(exists(dir.file("seg.txt"))) << "no extract of a failed run";
    EXPECT_EQ(listing(dir.file("full")), std::vector<std::string>{"filler"}) << "nothing left on the full one";
  }
}

void limitfilesize64k() {
  const struct rlimit lim = {64 * 1024, 64 * 1024};
  setrlimit(RLIMIT_FSIZE, &lim);
}

void limitfilesize1k() {
  const struct rlimit lim = {1024, 1024};
  setrlimit(RLIMIT_FSIZE, &lim);
}

void nosetup() {}

TEST_F(Faults, FailedRunLeavesTheOldExtractAndNoTemporaryFile) {
  // A file-size limit is a full disk that even root meets: the write fails
  // with EFBIG.
  struct Case {
    const char* what;
    std::string source;  // written to in.nl, which the run reads
    std::vector<std::string> args;
    void (*setup)();
    int code;
    const char* why;  // the line before the message
  };
  const Case cases[] = {
      // Reading /proc/self/mem from offset 0 fails with EIO: the page is
      // never mapped.
      {"read error of the source", "", {"-q", "-s", "/proc/self/mem", "-d", "seg.txt", "N700"}, nosetup, 8,
       "Cannot read /proc/self/mem: Input/output error."},
      {"disk full in the body", largenodelist(), {"-q", "-s", "in.nl", "-d", "seg.txt", "N500"}, limitfilesize64k, 4,
       "Cannot write seg.txt: File too large."},
      // This extract (1140 bytes) fits the stream's buffer: the write that
      // fails is the flush before the CRC patch.
      {"disk full at the last flush", sample(), {"-q", "-s", "in.nl", "-d", "seg.txt", "N700"}, limitfilesize1k, 4,
       "Cannot write seg.txt: File too large."},
      // The limit holds for the screen's file too, and this screen is short.
      {"disk full, not quiet", largenodelist(), {"-s", "in.nl", "-d", "seg.txt", "N500"}, limitfilesize64k, 4,
       "Cannot write seg.txt: File too large."},
  };
  const std::string old = "last week's good extract\r\n";
  for (const Case& c : cases) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (existing ? ", over an existing extract" : ", new extract"));
      TempDir d;
      writefile(d.file("in.nl"), c.source);
      if (existing) writefile(d.file("seg.txt"), old);
      const RunResult r = runsegrakerwith(d.path(), c.args, c.setup);
      EXPECT_EQ(r.status, c.code);
      EXPECT_TRUE(r.out.ends_with(failure(c.code))) << r.out.substr(0, 200);
      if (c.args[0] == "-q") {
        EXPECT_EQ(r.out, c.why + std::string("\n") + failure(c.code));
      }
      EXPECT_EQ(r.err, "");
      if (existing) {
        EXPECT_EQ(readfile(d.file("seg.txt")), old);
        EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"in.nl", "seg.txt"}));
      } else {
        EXPECT_EQ(listing(d.path()), std::vector<std::string>{"in.nl"});
      }
      EXPECT_EQ(readfile(d.file("in.nl")), c.source) << "the source was changed";
    }
  }
}

TEST_F(Faults, InterruptLeavesTheOldExtractAndEndsByTheSignal) {
  // The source is a FIFO fed half a nodelist, so that the run is surely
  // under way, its extract open, when the signal comes.
  const std::string half = sample().substr(0, sample().size() / 2);
  const std::string old = "last week's good extract\r\n";
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir d;
    const std::string fifo = d.file("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writefile(d.file("seg.txt"), old);
    const std::string outpath = d.file(".stdout");
    const pid_t pid = startsegraker(d.path(), {"-q", "-s", "in.fifo", "-d", "seg.txt", "Z7"},
                                    [&outpath](posix_spawn_file_actions_t& fa) {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    });
    Deadline deadline(pid, [&fifo] { releasefifo(fifo, O_RDONLY); });
    const int feed = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    ASSERT_EQ(write(feed, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    // The temporary extract shows that the run has got that far.
    bool started = false;
    for (int tries = 0; tries < 1000 && !started; ++tries) {
      for (const std::string& name : listing(d.path()))
        if (name.starts_with(".seg.txt.")) started = true;
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(started) << "no temporary extract appeared beside seg.txt";
    kill(pid, sig);
    RunResult r;
    finishsegraker(pid, d.path(), r);
    close(feed);
    EXPECT_FALSE(deadline.stop()) << "the run did not end on the signal";
    EXPECT_EQ(r.signal, sig) << "exit status " << r.status;
    EXPECT_EQ(readfile(outpath), "");
    unlink(outpath.c_str());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readfile(d.file("seg.txt")), old);
    EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"in.fifo", "seg.txt"}));
  }
}



// Starts the program with its standard output into dir/.stdout.
pid_t startwithscreenfile(const std::string& dir, const std::vector<std::string>& args) {
  const std::string outpath = dir + "/.stdout";
  return startsegraker(dir, args, [&outpath](posix_spawn_file_actions_t& fa) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  });
}

// Reads fd to its end, or only its first `most` bytes.
std::string readfd(int fd, std::size_t most = std::string::npos) {
  std::string got;
  char buf[4096];
  while (got.size() < most) {
    const ssize_t n = read(fd, buf, std::min(sizeof buf, most - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST_F(Faults, ExtractThatIsAStreamEndsWithItsReader) {
  // Far larger than a pipe's buffer and the extract's stream buffer
  // together, so that a writer whose reader has gone must notice.
  writefile(dir.file("big.nl"), largenodelist());
  ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", "big.nl", "-d", "big.txt", "N500"}).status, 0);
  const std::string bigstream = readfile(dir.file("big.txt"));
  ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", "small.txt", "N700"}).status, 0);
  const std::string smallstream = readfile(dir.file("small.txt"));

  {
    SCOPED_TRACE("-d /dev/stdout | head -n 1");
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    const pid_t pid = startsegraker(dir.path(), {"-q", "-s", "big.nl", "-d", "/dev/stdout", "N500"},
                                    [&p](posix_spawn_file_actions_t& fa) {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    });
    close(p[1]);
    Deadline deadline(pid);
    std::string line;
    char c;
    while (read(p[0], &c, 1) == 1 && (line += c, c != '\n')) {
    }
    close(p[0]);
    RunResult r;
    finishsegraker(pid, dir.path(), r);
    EXPECT_FALSE(deadline.stop()) << "the run did not end when its reader left";
    EXPECT_EQ(r.status, 4);
    // The extract is standard output: its message goes to standard error.
    EXPECT_EQ(r.err, "Cannot write /dev/stdout: Broken pipe.\n" + failure(4));
    EXPECT_EQ(line, bigstream.substr(0, bigstream.find('\n') + 1));
  }

  const std::string fifo = dir.file("seg.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    const char* source;
    const char* criterion;
    const std::string& stream;
    std::size_t reads;  // bytes the reader takes before it leaves
    bool late;          // the reader comes only after the run has started
    int status;
  };
  const Case cases[] = {
      {"FIFO whose reader comes late gets the whole extract", "NODELIST.355", "N700", smallstream, std::string::npos, true, 0},
      {"FIFO whose reader leaves early", "big.nl", "N500", bigstream, 1000, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = startwithscreenfile(dir.path(), {"-q", "-s", c.source, "-d", "seg.fifo", c.criterion});
    Deadline deadline(pid, [&fifo] { releasefifo(fifo, O_WRONLY); });
    // Given the time to run on, a program that does not wait for its
    // reader has finished long before this one comes.
    if (c.late) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string got = readfd(fd, c.reads);
    close(fd);
    RunResult r;
    finishsegraker(pid, dir.path(), r);
    EXPECT_FALSE(deadline.stop()) << "the run did not end with its reader";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(readfile(dir.file(".stdout")), c.status ? "Cannot write seg.fifo: Broken pipe.\n" + failure(c.status) : "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(got == c.stream.substr(0, c.reads)) << "the reader got " << got.size() << " bytes of "
                                                    << c.stream.substr(0, c.reads).size();
  }
  unlink(dir.file(".stdout").c_str());
  expectsourceintact();
}




TEST_F(Faults, SourceFromAPipe) {
  // A source that cannot be mapped or seeked (a decompressor's output, say)
  // gives the same body as the file it came from, also where lines straddle
  // the blocks it is read in and where one line is longer than a block.
  std::string longline = largenodelist();
  longline.insert(longline.find(",20000,"), ",0," + std::string(3u << 20, 'L') + "\r\n");
  struct Case {
    const char* what;
    std::string source;
    std::vector<std::string> criteria;
  };
  const Case cases[] = {
      {"the sample", sample(), {"R70", "n9:900"}},
      {"a net of many blocks", largenodelist(), {"N500"}},
      {"a line longer than a block", longline, {"N500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(dir.file("in.nl"), c.source);
    std::vector<std::string> fromfile = {"-q", "-s", "in.nl", "-d", "seg.txt"};
    fromfile.insert(fromfile.end(), c.criteria.begin(), c.criteria.end());
    ASSERT_EQ(runsegraker(dir.path(), fromfile).status, 0);
    std::vector<std::string> frompipe = {"-q", "-s", "/dev/stdin", "-d", "piped.txt"};
    frompipe.insert(frompipe.end(), c.criteria.begin(), c.criteria.end());
    const RunResult r = runpiped(dir.path(), frompipe, &c.source);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string piped = readfile(dir.file("piped.txt"));
    EXPECT_TRUE(wellformed(piped));
    EXPECT_NE(piped.find(";A Extracted from STDIN\r\n"), std::string::npos);
    // Each of these criteria takes one entry.
    const std::string b = body(piped, c.criteria.size());
    EXPECT_TRUE(b == body(readfile(dir.file("seg.txt")), c.criteria.size()))
        << "bodies differ (" << b.size() << " bytes from the pipe)";
  }
}

// A nodelist of several mapped windows: nets of many nodes in zone 5.
std::string manynets(int nets, int nodes) {
  std::string s = ";A Many nodes : 00000\r\nZone,5,Big_Zone,Somewhere,Sysop,1-1-1,300\r\n";
  for (int h = 1; h <= nets; ++h) {
    s.append("Host,").append(std::to_string(500 + h)).append(",Net,Somewhere,Sysop,1-1-1,300\r\n");
    for (int k = 1; k <= nodes; ++k)
      s.append(",").append(std::to_string(k)).append(",Node_").append(std::to_string(k)).append(",Somewhere,Sysop,1-1-1,300,CM\r\n");
  }
  return s;
}

TEST_F(Faults, SourceThatCannotBeMappedIsReadInstead) {
  // Some files refuse to be mapped (ENODEV from FUSE or sysfs) yet read as
  // any file does: the run reads them and gives the same extract. A
  // preloaded library refuses the mappings, from the first or later on.
  const std::string big = manynets(3, 40000);
  ASSERT_GT(big.size(), 5u << 20);
  struct Case {
    const char* what;
    const std::string& source;
    const char* allowed;  // mappings that still succeed
    std::vector<std::string> criteria;
  };
  const Case cases[] = {
      {"the sample, never mapped", sample(), "0", {"R70", "n9:900"}},
      {"a large file, never mapped", big, "0", {"Z5"}},
      {"a large file whose second window is refused", big, "1", {"Z5"}},
      {"a net after the refusal", big, "2", {"N503"}},
  };
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  if (const char* old = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + old;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(dir.file("in.nl"), c.source);
    std::vector<std::string> args = {"-q", "-s", "in.nl", "-d", "mapped.txt"};
    args.insert(args.end(), c.criteria.begin(), c.criteria.end());
    ASSERT_EQ(runsegraker(dir.path(), args).status, 0);
    args[4] = "read.txt";
    const std::string log = dir.file("maps.log");
    unlink(log.c_str());
    const RunResult r = runsegraker(dir.path(), args,
                                    {preload(NOMMAP_LIB), std::string("SEGRAKER_TEST_MAPS_ALLOWED=") + c.allowed,
                                     "SEGRAKER_TEST_MAPS_LOG=" + log, asan});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(exists(log)) << "no mapping was refused: the test shows nothing";
    const std::string mapped = readfile(dir.file("mapped.txt")), read = readfile(dir.file("read.txt"));
    EXPECT_TRUE(wellformed(read));
    EXPECT_TRUE(read == mapped) << "extracts differ (" << read.size() << " and " << mapped.size() << " bytes)";
  }
}

TEST_F(Faults, ScreenThatCannotBeWrittenChangesNothing) {
  // Enough Region and Host lines that the progress display fills the
  // screen's buffer more than once during the scan.
  std::string source = ";A Many nets : 00000\r\nZone,5,Zone_Five,Somewhere,Sysop,1-1-1,300\r\n";
  for (int k = 1; k <= 300; ++k) {
    const std::string n = std::to_string(k);
    source.append("Region,").append(n).append(",Region_").append(n).append(",Somewhere,Sysop,1-1-1,300\r\n");
    source.append("Host,").append(n).append(",Net_").append(n).append(",Somewhere,Sysop,1-1-1,300\r\n");
    source.append(",1,Node_").append(n).append(",Somewhere,Sysop,1-1-1,300\r\n");
  }
  writefile(dir.file("many.nl"), source);
  const RunResult ref = runsegraker(dir.path(), {"-q", "-s", "many.nl", "-d", "ref.txt", "Z5"});
  ASSERT_EQ(ref.status, 0);
  const std::string expected = readfile(dir.file("ref.txt"));
  ASSERT_TRUE(wellformed(expected));

  struct Case {
    const char* what;
    Screen screen;
  };
  const Case cases[] = {
      {"standard output is /dev/full", Screen::full},
      {"standard output is closed", Screen::closed},
      // The files would then open as descriptors 0 and 1, and the screen
      // output must not land in the extract.
      {"standard input and output are closed", Screen::closedwithinput},
      // Without a reader a write to a pipe raises SIGPIPE, which must not
      // end the run.
      {"standard output is a pipe closed before the run", Screen::pipeclosed},
      {"standard output is a pipe closed after four lines", Screen::pipeclosedearly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(dir.file("seg.txt"), "last week's good extract\r\n");
    const RunResult r = runscreenfault(dir.path(), {"-s", "many.nl", "-d", "seg.txt", "Z5"}, c.screen);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string x = readfile(dir.file("seg.txt"));
    EXPECT_TRUE(wellformed(x));
    EXPECT_TRUE(x == expected) << "the extract differs from the quiet run's; it starts: " << x.substr(0, 80);
    EXPECT_EQ(readfile(dir.file("many.nl")), source) << "the source was changed";
  }
}

// Every byte value but the line feed, over and over, ending in one that is
// not a carriage return (which would join the line end).
std::string allbytes(std::size_t size) {
  std::string s;
  s.reserve(size);
  for (std::size_t k = 0; s.size() < size; ++k) {
    const char c = static_cast<char>(k & 0xFF);
    if (c != '\n') s += c;
  }
  if (s.back() == '\r') s.back() = 'x';
  return s;
}

TEST(Content, AFirstLinePast2GiBHasItsCrcPatchedWhereItIs) {
  // Offsets past 2^31 in the extract: its CRC field, the bytes written. A
  // 32-bit build counts them in a 64-bit off_t or fails here. The source's
  // long first line is a hole of the file system, which reads as NUL bytes,
  // after text enough to be taken for a list's (a NUL byte at its start says
  // it is none).
  TempDir d;
  const unsigned long long hole = (2ull << 30) + (200ull << 20);
  struct statvfs fs;
  if (statvfs(d.path().c_str(), &fs) != 0 ||
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < hole + (512ull << 20))
    GTEST_SKIP() << "needs " << (hole >> 20) + 512 << " MiB free in " << d.path() << " for the extract";
  const std::size_t start = writeholeylist(d.file("NODELIST.BIG"), hole);
  const RunResult r = runsegraker(d.path(), {"-q", "-s", "NODELIST.BIG", "-d", "seg.txt", "N501"});
  unlink(d.file("NODELIST.BIG").c_str());
  ASSERT_EQ(r.status, 0) << r.out;
  const int fd = open(d.file("seg.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  const std::string head = ";A Extracted ";
  const off_t line1 = static_cast<off_t>(head.size() + start - 3 + hole) + 8 + 2;  // " : " and the field, CR LF
  ASSERT_GT(st.st_size, line1);
  std::string after(static_cast<std::size_t>(st.st_size - line1), '\0');
  ASSERT_EQ(pread(fd, after.data(), after.size(), line1), static_cast<ssize_t>(after.size()));
  char field[11] = {};
  ASSERT_EQ(pread(fd, field, 10, line1 - 10), 10);
  char first[14] = {};
  ASSERT_EQ(pread(fd, first, 13, 0), 13);
  close(fd);
  EXPECT_EQ(std::string(first), head);
  char want[11];
  std::snprintf(want, sizeof want, " : %05u\r\n", bitcrc(after));
  EXPECT_EQ(std::string(field, 10), want) << "the CRC field of line 1, at offset " << line1 - 7;
  EXPECT_TRUE(after.find("Host,501,N,Place,Sysop,1-1,300\r\n,1,Node,Place,Sysop,1-1,300\r\n;\r\n") !=
              std::string::npos);
}

TEST(Content, TenMebibyteLinesAreHandledWhole) {
  const std::string big = allbytes(10u << 20);
  const std::string head = ";A Robust test nodelist : 12345\r\n";
  const std::string zone = "Zone,5,Test_Zone,Somewhere,Sysop,1-1-1,300\r\n";
  const std::string before = "Host,500,Before_Net,Somewhere,Sysop,1-1-1,300\r\n";
  const std::string chosen = "Host,501,Chosen_Net,Somewhere,Sysop,1-1-1,300\r\n";
  const std::string node2 = ",2,Node_Two,Somewhere,Sysop,1-1-1,300\r\n";
  const std::string after = "Host,502,After_Net,Somewhere,Sysop,1-1-1,300\r\n,1,After_Node\r\n";

  struct Case {
    const char* what;
    std::string source;
    std::string firstline;  // line 1 of the extract up to its CRC field
    std::string body;
  };
  const std::string bigline = ",1," + big + "\r\n";
  // A first line that holds a NUL byte is no list's: that one has none.
  std::string bigtext = big;
  std::replace(bigtext.begin(), bigtext.end(), '\0', '\x01');
  const std::string usual1 = ";A Extracted Robust test nodelist : ";
  const Case cases[] = {
      {"inside the selected net", head + zone + before + chosen + bigline + node2 + after, usual1,
       chosen + bigline + node2 + ";\r\n"},
      {"in the net before it", head + zone + before + bigline + chosen + node2 + after, usual1,
       chosen + node2 + ";\r\n"},
      {"as the first line", ";A " + bigtext + " : 12345\r\n" + zone + chosen + node2 + after,
       ";A Extracted " + bigtext + " : ", chosen + node2 + ";\r\n"},
      {"as the last line, with no line end", head + zone + chosen + node2 + ",3," + big, usual1,
       chosen + node2 + ",3," + big + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    writefile(d.file("NODELIST.BIG"), c.source);
    const RunResult r = runsegraker(d.path(), {"-q", "-s", "NODELIST.BIG", "-d", "seg.txt", "N501"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string x = readfile(d.file("seg.txt"));
    EXPECT_TRUE(wellformed(x));
    EXPECT_TRUE(x.starts_with(c.firstline)) << "line 1 lost or changed the source's first line";
    EXPECT_EQ(x.find('\n'), c.firstline.size() + 6) << "line 1 is not its source line plus a CRC field";
    const std::string b = body(x, 1);
    EXPECT_EQ(b.size(), c.body.size());
    EXPECT_TRUE(b == c.body) << "body differs (" << b.size() << " bytes)";  // no 10 MiB dump
    EXPECT_EQ(readfile(d.file("NODELIST.BIG")), c.source) << "the source was changed";
  }
}

// The memory of a running process, resident and in all, in KiB; -1 when
// it is gone.
std::pair<long, long> memorykib(pid_t pid) {
  const std::string status = readfile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t rss = status.find("VmRSS:"), size = status.find("VmSize:");
  if (rss == std::string::npos || size == std::string::npos) return {-1, -1};
  return {std::stol(status.substr(rss + 6)), std::stol(status.substr(size + 7))};
}

TEST(Content, AnEndlessSourceRunsInFixedMemory) {
  // /dev/zero, its NUL bytes made letters (a first line of NUL bytes is no
  // list's), through a FIFO is one line that never ends; the run goes on
  // for ever, and its memory must not grow while it does. Some kernels give
  // pages read from /dev/zero no memory of their own, so the size of the
  // address space is watched as well.
  TempDir d;
  const std::string fifo = d.file("endless");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(std::system(("tr '\\0' x < /dev/zero > '" + fifo + "' 2>/dev/null &").c_str()), 0);
  const pid_t pid = startsegraker(d.path(), {"-q", "-s", "endless", "-d", "/dev/null", "Z1"},
                                  [](posix_spawn_file_actions_t& fa) {
                                    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
                                    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
                                  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto [early, earlysize] = memorykib(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto [late, latesize] = memorykib(pid);
  const bool running = waitpid(pid, nullptr, WNOHANG) == 0;
  kill(pid, SIGKILL);
  RunResult r;
  finishsegraker(pid, d.path(), r);
  // The writer ends at its next write once nothing reads; one still waiting
  // for a reader is let through to it.
  if (const int rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK); rfd >= 0) close(rfd);
  EXPECT_TRUE(running) << "the run ended (status " << r.status << ")";
  ASSERT_GT(early, 0);
  EXPECT_LT(late - early, 8 * 1024) << "resident memory went from " << early << " KiB to " << late << " KiB";
  EXPECT_LT(latesize - earlysize, 8 * 1024) << "the address space went from " << earlysize << " KiB to " << latesize
                                            << " KiB";
  EXPECT_EQ(r.err, "");
}

TEST(Content, OddBytesInNodeLinesAreCopiedIntact) {
  using namespace std::string_literals;
  const std::string net = "Host,600,Od\xe9_N\0et,Somewhere,Sysop,1-1-1,300\r\n"s;
  const std::string nodes[] = {
      ",1,Nul\0Inside,Somewhere,Sysop,1-1-1,300\r\n"s,
      ",2,\x80\x81\xfe\xff_High,S\xc3\xa9te,Sysop,1-1-1,300\r\n"s,
      ",3,Lone\rReturn,Somewhere,Sysop,1-1-1,300\r\n"s,
      ",4,Eof\x1a" "Byte,Somewhere,Sysop,1-1-1,300\r\n"s,
      "\0,5,Starts_With_Nul\r\n"s,
      "\xff,6,Starts_High\r\n"s,
  };
  std::string source = ";A Odd bytes nodelist : 00000\r\nZone,6,Zone_Six,Somewhere,Sysop,1-1-1,300\r\n" + net;
  std::string expected = net;
  for (const std::string& n : nodes) {
    source += n;
    expected += n;
  }
  source += "Host,601,Next_Net,Somewhere,Sysop,1-1-1,300\r\n";
  expected += ";\r\n";

  // Not quiet as well: the progress display reads the same odd lines.
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    TempDir d;
    writefile(d.file("NODELIST.ODD"), source);
    std::vector<std::string> args = {"-s", "NODELIST.ODD", "-d", "seg.txt", "N600"};
    if (quiet) args.insert(args.begin(), "-q");
    const RunResult r = runsegraker(d.path(), args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (quiet) {
      EXPECT_EQ(r.out, "");
    }
    const std::string x = readfile(d.file("seg.txt"));
    EXPECT_TRUE(wellformed(x));
    EXPECT_EQ(body(x, 1), expected);
    EXPECT_EQ(readfile(d.file("NODELIST.ODD")), source);
  }
}

// Random bytes, or random runs of the words a nodelist is made of, so that
// the scan also meets Zone, Region and Host lines in odd company.
std::string randomsource(std::mt19937& rng) {
  static const char* const words[] = {"Zone,", "Region,", "Host,", "Hub,", ",", "1", "2", "21", "700",
                                      "\r\n", "\n", "\r", ";", ";\n", ";A ", "\x1a", "_", "\xff", "Z"};
  std::string s;
  const std::size_t size = rng() % 3 == 0 ? rng() % (1u << 20) : rng() % 4096;
  if (rng() % 2) {
    while (s.size() < size) s += static_cast<char>(rng() & 0xFF);
  } else {
    while (s.size() < size) {
      s += words[rng() % std::size(words)];
      if (rng() % 4 == 0) s += static_cast<char>(rng() & 0xFF);
    }
    s.resize(size);
  }
  return s;
}

TEST(Content, RandomBytesAsSource) {
  static const std::vector<std::string> criteria[] = {
      {"N700"}, {"Z1"}, {"r2"}, {"21", "-i"}, {"n2:700", "Z", "N"}, {"-i"}, {"1", "2", "700"},
  };
  std::mt19937 rng(20261221);
  for (int round = 0; round < 40; ++round) {
    const std::string source = randomsource(rng);
    const auto& crit = criteria[rng() % std::size(criteria)];
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(source.size()) + " bytes");
    TempDir d;
    writefile(d.file("random.nl"), source);
    std::vector<std::string> args = {"-q", "-s", "random.nl", "-d", "seg.txt"};
    args.insert(args.end(), crit.begin(), crit.end());
    const RunResult r = runsegraker(d.path(), args);
    EXPECT_EQ(readfile(d.file("random.nl")), source) << "the source was changed";
    EXPECT_EQ(r.err, "");
    // A NUL byte in the first line (as far as the program looks) says the
    // source is no list: refused before an extract is made.
    if (source.substr(0, std::min(source.find('\n'), packinghead)).find('\0') != std::string::npos) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "random.nl is not a nodelist\n" + message("Unable to open input file"));
      EXPECT_FALSE(exists(d.file("seg.txt")));
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(wellformed(readfile(d.file("seg.txt"))));
    }
    if (::testing::Test::HasFailure()) break;  // one kept folder is enough to look at
  }
}


// A chain of 2,000 weekly diffs, under a limit of 50 MB of address space
// and 64 descriptors: a long chain goes in rounds, so that it holds as much
// as a short one and never all its diffs open at once. Before, 100 diffs
// ended in an uncaught std::bad_alloc under such a limit, and 3,000 ran out
// of descriptors.
void limitchain() {
  const struct rlimit as = {50000ul * 1024, 50000ul * 1024};
  setrlimit(RLIMIT_AS, &as);
  const struct rlimit files = {64, 64};
  setrlimit(RLIMIT_NOFILE, &files);
}

TEST(LongChain, TwoThousandDiffsInFixedMemory) {
#ifdef SEGRAKER_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limit";
#endif
  if (std::string(SEGRAKER_EMULATOR) != "") GTEST_SKIP() << "an emulator needs more address space than the limit";
  TempDir dir;
  std::filesystem::create_directories(fspath(dir.file("in")));
  std::filesystem::create_directories(fspath(dir.file("nl")));
  // Each week one node line changes: the diff takes the old first line
  // out, adds the new one, copies up to the node, replaces it, copies the
  // rest. The first lines state no date (no year), so the chain is
  // followed by the diffs' file times, a second apart.
  std::vector<std::string> lines = {";A Chainnet Nodelist -- Day number 1 : 00000\r\n", "Zone,1,One,Here,Sysop,1-1,300\r\n"};
  for (int n = 1; n <= 40; ++n) lines.push_back("," + std::to_string(n) + ",Node,Here,Sysop,1-1-1-1,300,CM\r\n");
  const auto joined = [&] {
    std::string text;
    for (const std::string& line : lines) text += line;
    return stampcrc(text + "\x1a");
  };
  std::string list = joined();
  writefile(dir.file("nl/NODELIST.001"), list);
  setmodified(dir.file("nl/NODELIST.001"), 1700000000, 0);
  for (int k = 1; k <= 2000; ++k) {
    const std::string oldfirst = list.substr(0, list.find('\n') + 1);
    const std::size_t at = 2 + static_cast<std::size_t>(k) % 40;
    lines[0] = ";A Chainnet Nodelist -- Week ";
    lines[0].append(std::to_string(k)).append(" : 00000\r\n");
    lines[at] = ",";
    lines[at].append(std::to_string(at - 1)).append(",Node_").append(std::to_string(k)).append(",Here,Sysop,1-1-1-1,300,CM\r\n");
    list = joined();
    std::string diff = oldfirst;
    diff.append("D1\r\nA1\r\n").append(list, 0, list.find('\n') + 1);
    diff.append("C").append(std::to_string(at - 1)).append("\r\nD1\r\nA1\r\n").append(lines[at]);
    diff.append("C").append(std::to_string(lines.size() - at - 1)).append("\r\n");
    const std::string name = "in/NODEDIFF." + std::to_string(10000 + k);
    writefile(dir.file(name), diff);
    setmodified(dir.file(name), 1700000000 + k, 0);
  }
  const RunResult r =
      runsegrakerwith(dir.path(), {"-q", "-s", "nl/NODELIST", "-u", "in/", "-w", "nl/", "-d", "seg.txt", "Z1"}, limitchain);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The first lines state no day, so the list keeps its name: the one read
  // is replaced by the one the chain gives.
  EXPECT_EQ(listing(dir.file("nl")), std::vector<std::string>{"NODELIST.001"});
  EXPECT_TRUE(readfile(dir.file("nl/NODELIST.001")) == list);
}

}  // namespace
