// Extracts that are streams (pipes, FIFOs, appending descriptors), end to
// end: where the inputs can be read again the stream is, byte for byte, the
// extract a file gets, with its CRC in line 1 and status 0; where one is a
// pipe it keeps the source's digits and ends with status 4. When the extract
// is standard output every message goes to standard error.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diffmodel.h"
#include "runner.h"
#include "texts.h"

namespace {

// Kills a program that is still running after a minute (a FIFO that nobody
// opens, say), then runs unblock to free the test.
class Watch {
 public:
  Watch(pid_t pid, std::function<void()> unblock)
      : thread_([this, pid, unblock = std::move(unblock)] {
          std::unique_lock<std::mutex> lock(m_);
          if (cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) return;
          kill(pid, SIGKILL);
          unblock();
        }) {}
  ~Watch() {
    {
      const std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Reads fd to its end.
std::string readall(int fd) {
  std::string got;
  char buf[1 << 16];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

// Where a stream extract goes, as a shell would set it up.
enum class To {
  stdoutpipe,  // -d /dev/stdout | ...
  fdpipe,      // -d /dev/fd/3 3>&1 | ...
  fifo,        // -d seg.fifo, read by another program
  appended,    // -d /dev/fd/3 3>>log
  stdoutlog,   // -d /dev/stdout >>log
};

struct Streamed {
  RunResult r;         // status, standard error, and standard output where it is not the extract
  std::string stream;  // what the stream got (after the log's own line, for a log)
};

const std::string logline = "LOG\n";

// Runs the program in dir with args and its extract going where to says,
// named by the -d it gets; source, when not empty, is fed to it through a
// pipe as standard input.
Streamed runstream(const std::string& dir, std::vector<std::string> args, To to, const std::string& source = "") {
  static const char* const names[] = {"/dev/stdout", "/dev/fd/3", "seg.fifo", "/dev/fd/3", "/dev/stdout"};
  args.push_back("-d");
  args.push_back(names[static_cast<int>(to)]);
  Streamed got;
  const std::string fifo = dir + "/seg.fifo";
  const std::string log = dir + "/app.log";
  const std::string outpath = dir + "/.stdout";
  int p[2] = {-1, -1}, in[2] = {-1, -1};
  if (to == To::stdoutpipe || to == To::fdpipe) {
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
  }
  if (!source.empty()) {
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  }
  if (to == To::fifo) {
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  }
  int logfd = -1;
  if (to == To::appended || to == To::stdoutlog) {
    writefile(log, logline);
    logfd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_GE(logfd, 0);
  }
  const int streamfd = p[1] >= 0 ? p[1] : logfd;
  const bool onstdout = to == To::stdoutpipe || to == To::stdoutlog;
  const pid_t pid = startsegraker(dir, args, [&](posix_spawn_file_actions_t& fa) {
    if (in[0] >= 0) {
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    if (onstdout) {
      posix_spawn_file_actions_adddup2(&fa, streamfd, 1);
    } else {
      posix_spawn_file_actions_addopen(&fa, 1, outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (streamfd >= 0) posix_spawn_file_actions_adddup2(&fa, streamfd, 3);
    }
  });
  if (p[1] >= 0) close(p[1]);
  if (logfd >= 0) close(logfd);
  std::thread feeder;
  if (in[0] >= 0) {
    close(in[0]);
    feeder = std::thread([fd = in[1], &source] {
      for (std::size_t done = 0; done < source.size();) {
        const ssize_t n = write(fd, source.data() + done, source.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      close(fd);
    });
  }
  {
    const Watch watch(pid, [&fifo] {
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    });
    if (p[0] >= 0) {
      got.stream = readall(p[0]);
      close(p[0]);
    } else if (to == To::fifo) {
      const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_GE(fd, 0);
      if (fd >= 0) {
        got.stream = readall(fd);
        close(fd);
      }
    }
    finishsegraker(pid, dir, got.r);
  }
  if (feeder.joinable()) feeder.join();
  if (!onstdout) {
    got.r.out = readfile(outpath);
    unlink(outpath.c_str());
  }
  if (logfd >= 0) {
    const std::string all = readfile(log);
    EXPECT_EQ(all.substr(0, logline.size()), logline) << "the log lost its own line";
    got.stream = all.substr(std::min(all.size(), logline.size()));
    unlink(log.c_str());
  }
  if (to == To::fifo) unlink(fifo.c_str());
  return got;
}

const char* const tonames[] = {"-d /dev/stdout | cat", "-d /dev/fd/3 3>&1 | cat", "a FIFO", "-d /dev/fd/3 3>>log",
                               "-d /dev/stdout >>log"};
const To everystream[] = {To::stdoutpipe, To::fdpipe, To::fifo, To::appended, To::stdoutlog};

class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    writefile(dir.file("NODELIST.355"), readfile(SAMPLE_NODELIST));
    // Three weeks of a list with the diffs between, for -u.
    lists = {makelist(7, 300, 30, true, true)};
    for (int week = 1; week <= 2; ++week)
      lists.push_back(editlist(lists.back(), 70 + static_cast<std::uint32_t>(week), 300 + 7 * week, 0.1));
    writefile(dir.file("NODELIST.300"), lists[0]);
    std::filesystem::create_directory(dir.file("in"));
    writefile(dir.file("in/NODEDIFF.307"), makediff(lists[0], lists[1]));
    writefile(dir.file("in/NODEDIFF.314"), makediff(lists[1], lists[2]));
  }

  // The run of args to the file seg.txt: its screen and its extract.
  std::pair<RunResult, std::string> tofile(std::vector<std::string> args) {
    args.push_back("-d");
    args.push_back("seg.txt");
    const RunResult r = runsegraker(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string x = readfile(dir.file("seg.txt"));
    unlink(dir.file("seg.txt").c_str());
    return {r, x};
  }

  TempDir dir;
  std::vector<std::string> lists;
};

TEST_F(Streams, EveryStreamGetsTheExtractOfAFile) {
  copyfile(SAMPLE_ZIP, dir.file("NODELIST.Z55"));
  struct Source {
    const char* what;
    std::vector<std::string> args;
  };
  const Source sources[] = {
      {"a plain list", {"-s", "NODELIST.355", "N700", "r71", "9"}},
      {"a ZIP", {"-s", "NODELIST.Z55", "N700", "r71"}},
      {"-u one diff", {"-s", "NODELIST.300", "-u", "in/NODEDIFF.307", "Z1"}},
      {"-u a chain", {"-s", "NODELIST.300", "-u", "in/NODEDIFF", "Z1", "N100"}},
  };
  for (const Source& s : sources) {
    const auto [screen, want] = tofile(s.args);
    ASSERT_GT(want.size(), 400u) << s.what;
    for (const To to : everystream) {
      SCOPED_TRACE(std::string(s.what) + ", " + tonames[static_cast<int>(to)]);
      const Streamed got = runstream(dir.path(), s.args, to);
      EXPECT_EQ(got.r.status, 0) << got.r.out;
      EXPECT_TRUE(got.stream == want) << ::testing::PrintToString(got.stream);
      EXPECT_EQ(got.r.err, "");
      // The screen is the file run's, but where the extract is standard
      // output, which shows nothing else.
      if (to != To::stdoutpipe && to != To::stdoutlog) {
        EXPECT_EQ(got.r.out, screen.out);
      }
    }
  }
  EXPECT_EQ(listing(dir.path()),
            (std::vector<std::string>{"NODELIST.300", "NODELIST.355", "NODELIST.Z55", "in"}));
}

TEST_F(Streams, APipeAsSourceLeavesTheCrcFieldAndSaysSoOnStandardError) {
  // A pipe cannot be read twice: the stream gets the extract with the
  // source's own digits in the CRC field, and status 4, as ever. Only the
  // message moves: after the extract on standard output, it spoiled it.
  const std::string sample = readfile(SAMPLE_NODELIST);
  auto [screen, want] = tofile({"-q", "-s", "NODELIST.355", "N700"});
  const std::size_t field = want.find('\n') - 6;
  want.replace(field, 5, sample.substr(sample.find('\n') - 6, 5));
  const std::string named = ";A Extracted from NODELIST.355\r\n";
  ASSERT_NE(want.find(named), std::string::npos);
  want.replace(want.find(named), named.size(), ";A Extracted from STDIN\r\n");
  for (const To to : {To::stdoutpipe, To::fifo}) {
    SCOPED_TRACE(tonames[static_cast<int>(to)]);
    const Streamed got = runstream(dir.path(), {"-q", "-s", "/dev/stdin", "N700"}, to, sample);
    EXPECT_EQ(got.r.status, 4);
    EXPECT_TRUE(got.stream == want) << ::testing::PrintToString(got.stream);
    const std::string text = std::string("The extract's CRC field cannot be filled in: ") +
                             (to == To::stdoutpipe ? "/dev/stdout" : "seg.fifo") +
                             " is a stream, and an input is a pipe, which cannot be read twice; it is left as the "
                             "source had it.\n" +
                             message("Problem writing to output file");
    EXPECT_EQ(to == To::stdoutpipe ? got.r.err : got.r.out, text);
    EXPECT_EQ(to == To::stdoutpipe ? got.r.out : got.r.err, "");
  }
}

TEST_F(Streams, ADamagedSourceWithCheckWritesNothingToTheStream) {
  std::string damaged = readfile(SAMPLE_NODELIST);
  damaged[damaged.find("Saltmere_Net")] = 's';
  writefile(dir.file("DAMAGED.355"), damaged);
  for (const To to : {To::stdoutpipe, To::fifo, To::appended}) {
    SCOPED_TRACE(tonames[static_cast<int>(to)]);
    const Streamed got = runstream(dir.path(), {"-q", "-c", "-s", "DAMAGED.355", "N700"}, to);
    EXPECT_EQ(got.r.status, 9);
    EXPECT_EQ(got.stream, "");
    const std::string text = message("Source nodelist fails its CRC check");
    EXPECT_EQ(to == To::stdoutpipe ? got.r.err : got.r.out, text);
  }
}

TEST_F(Streams, ARefusedRunLeavesNoByteWhereAConsumerReads) {
  // Standard output, or any file the extract cannot be renamed into: every
  // refusal is found before the first byte goes out, so a consumer that
  // reads the file and not the status never takes a list the run refused.
  std::string damaged = readfile(SAMPLE_NODELIST);
  damaged[damaged.find("Saltmere_Net")] = 's';
  writefile(dir.file("DAMAGED.355"), damaged);
  // A node line of five fields in net 700: an error of -v.
  std::string broken = readfile(SAMPLE_NODELIST);
  broken.insert(broken.find(",101,"), ",99,Five,Fields,Only\r\n");
  writefile(dir.file("BROKEN.355"), stampcrc(broken));
  const std::string lastweek = "last week's segment\r\n";
  struct Refusal {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  const Refusal refusals[] = {
      {"-c, a damaged source", {"-q", "-c", "-s", "DAMAGED.355", "N700"}, 9},
      {"-c -v, an error in the extract", {"-q", "-c", "-v", "-s", "BROKEN.355", "N700"}, 12},
      {"-u, a diff whose list fails its CRC", {"-q", "-s", "NODELIST.300", "-u", "in/BAD.307", "Z1"}, 11},
  };
  // The week's diff with one added line changed: the list it gives cannot
  // hold its CRC, which shows only at its end.
  std::string bad = readfile(dir.file("in/NODEDIFF.307"));
  const std::size_t later = bad.find("\nA", bad.find("\nC"));
  ASSERT_NE(later, std::string::npos);
  const std::size_t added = bad.find('\n', later + 1) + 2;
  bad[added] = bad[added] == 'x' ? 'y' : 'x';
  writefile(dir.file("in/BAD.307"), bad);
  struct Shape {
    const char* what;
    const char* d;  // -d
    int flags;      // how standard output is opened on seg.txt
  };
  const Shape shapes[] = {
      {"> seg.txt, -d /dev/stdout", "/dev/stdout", O_WRONLY | O_CREAT | O_TRUNC},
      {"> seg.txt, -d /dev/fd/1", "/dev/fd/1", O_WRONLY | O_CREAT | O_TRUNC},
      {"1<> seg.txt, -d /dev/stdout", "/dev/stdout", O_RDWR | O_CREAT},
  };
  for (const Refusal& r : refusals) {
    for (const Shape& sh : shapes) {
      SCOPED_TRACE(std::string(r.what) + ", " + sh.what);
      writefile(dir.file("seg.txt"), lastweek);
      std::vector<std::string> args = r.args;
      args.push_back("-d");
      args.push_back(sh.d);
      const std::string seg = dir.file("seg.txt");
      const pid_t pid = startsegraker(dir.path(), args, [&](posix_spawn_file_actions_t& fa) {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, seg.c_str(), sh.flags, 0644);
      });
      RunResult got;
      finishsegraker(pid, dir.path(), got);
      EXPECT_EQ(got.status, r.status) << got.err;
      EXPECT_EQ(readfile(seg), sh.flags & O_TRUNC ? "" : lastweek) << "the refused extract was left in the file";
    }
    // A pipe gets nothing either.
    SCOPED_TRACE(std::string(r.what) + ", a pipe");
    const Streamed piped = runstream(dir.path(), r.args, To::stdoutpipe);
    EXPECT_EQ(piped.r.status, r.status);
    EXPECT_EQ(piped.stream, "");
  }
}

TEST_F(Streams, WhenTheExtractIsStandardOutputEveryMessageGoesToStandardError) {
  writefile(dir.file("NODELIST.A55"), std::string("\x1a\x08") + "NODELIST.355" + std::string(40, '\0'));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"no source", {"-s", "NODELIST.999", "-d", "/dev/stdout", "N700"}, 2,
       "There is no file NODELIST.999.\n" + message("Unable to open input file")},
      {"a source that says why it is refused", {"-q", "-s", "NODELIST.A55", "-d", "/dev/stdout", "N700"}, 2,
       "NODELIST.A55 is an ARC archive, which SEGRAKER cannot read: unpack it first.\n" +
           message("Unable to open input file")},
      {"no criteria", {"-s", "NODELIST.355", "-d", "/dev/stdout"}, 7, message("No extraction criteria specified")},
      {"a diff that does not follow", {"-s", "NODELIST.355", "-u", "in/NODEDIFF.307", "-d", "/dev/stdout", "N700"}, 10,
       "in/NODEDIFF.307 does not follow NODELIST.355: it is for the list of day 300 of 2026.\n" +
           message("Nodediff does not follow the source nodelist")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = runsegraker(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Given a file, the same run says it on standard output, as it always did.
    std::vector<std::string> tofile = c.args;
    for (std::string& a : tofile)
      if (a == "/dev/stdout") a = "seg.txt";
    const RunResult f = runsegraker(dir.path(), tofile);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.out, c.err);
    EXPECT_EQ(f.err, "");
  }
}

TEST(StreamDiff, ADiffFromAPipeIsReadOnceAndApplied) {
  // A pipe cannot be looked into before the diffs are chosen: what it
  // brings must follow the list read, and is applied as it comes.
  TempDir dir;
  const std::string list = makelist(41, 300, 8, true), next = editlist(list, 42, 307, 0.2);
  writefile(dir.file("NODELIST.300"), list);
  const std::string diff = makediff(list, next);
  const RunResult r = runpiped(dir.path(), {"-q", "-s", "NODELIST.300", "-u", "/dev/stdin", "-w", "kept.txt", "-d", "seg.txt", "Z1"},
                               &diff);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(readfile(dir.file("kept.txt")) == hublist(next));
  // One for another list is refused, naming the pipe.
  const std::string other = makediff(next, editlist(next, 43, 314, 0.2));
  const RunResult n = runpiped(dir.path(), {"-q", "-s", "NODELIST.300", "-u", "/dev/stdin", "-d", "seg2.txt", "Z1"}, &other);
  EXPECT_EQ(n.status, 10);
  EXPECT_FALSE(exists(dir.file("seg2.txt")));
}

TEST(StreamContent, AFirstLinePast2GiBGetsItsCrcInAStream) {
  // Line 1 is written in pieces and never held: its CRC field, more than
  // 2 GiB into the stream, is filled in as it passes. The source's long
  // first line is text, then a hole of the file system, which reads as NUL
  // bytes (a first line that starts with them is no nodelist's).
  TempDir d;
  const unsigned long long hole = (2ull << 30) + (200ull << 20);
  struct statvfs fs;
  if (statvfs(d.path().c_str(), &fs) != 0 ||
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < (512ull << 20))
    GTEST_SKIP() << "needs 512 MiB free in " << d.path();
  const std::size_t start = writeholeylist(d.file("NODELIST.BIG"), hole);
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  const pid_t pid = startsegraker(d.path(), {"-q", "-s", "NODELIST.BIG", "-d", "/dev/stdout", "N501"},
                                  [&p](posix_spawn_file_actions_t& fa) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  });
  close(p[1]);
  fcntl(p[0], F_SETPIPE_SZ, 1 << 20);
  // Line 1 is looked at as it passes: its start, its last ten bytes and its
  // length; what follows it is small.
  const std::string head = ";A Extracted ";
  std::string first, last, after;
  unsigned long long line1 = 0;
  bool inline1 = true;
  std::vector<char> buf(1 << 20);
  for (ssize_t n; (n = read(p[0], buf.data(), buf.size())) > 0;) {
    std::string_view got(buf.data(), static_cast<std::size_t>(n));
    if (inline1) {
      const std::size_t eol = got.find('\n');
      const std::string_view part = got.substr(0, eol == std::string_view::npos ? got.size() : eol + 1);
      if (first.size() < head.size()) first += part.substr(0, head.size() - first.size());
      last += part;
      if (last.size() > 10) last.erase(0, last.size() - 10);
      line1 += part.size();
      got.remove_prefix(part.size());
      inline1 = eol == std::string_view::npos;
    }
    after += got;
  }
  close(p[0]);
  RunResult r;
  finishsegraker(pid, d.path(), r);
  unlink(d.file("NODELIST.BIG").c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(first, head);
  EXPECT_EQ(line1, head.size() + start - 3 + hole + 10);  // " : ", the field, CR LF
  char want[11];
  std::snprintf(want, sizeof want, " : %05u\r\n", bitcrc(after));
  EXPECT_EQ(last, want) << "the CRC field of line 1";
  EXPECT_NE(after.find("Host,501,N,Place,Sysop,1-1,300\r\n,1,Node,Place,Sysop,1-1,300\r\n;\r\n"), std::string::npos);
}

}  // namespace
