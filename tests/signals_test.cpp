// The signal policy: the fault guard of a mapped source and an interrupt
// that comes twice. (The interrupts held back in helper threads are tested
// in apart_test.cpp, beside the other threads' tests.)
#include "signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "diffmodel.h"
#include "helperthread.h"
#include "read/reader.h"
#include "runner.h"
#include "sources.h"
#include "texts.h"

namespace {

// The C library adds flags of its own once a handler was set, so only the
// handlers are compared.
bool samehandler(const struct sigaction& a, const struct sigaction& b) {
  return a.sa_handler == b.sa_handler;
}

TEST(SourceFaultGuard, IsThereOnlyWhileItLivesAndOnlyForAMap) {
  struct sigaction before, during, after;
  sigaction(SIGBUS, nullptr, &before);
  const int fd = tempfd("some bytes\n");
  {
    Reader in(fd);
    ASSERT_TRUE(in.mapped());
    const SourceFaultGuard guard(in.mapped());
    sigaction(SIGBUS, nullptr, &during);
    EXPECT_FALSE(samehandler(during, before));
  }
  sigaction(SIGBUS, nullptr, &after);
  EXPECT_TRUE(samehandler(after, before)) << "the handler was not put back";
  {
    StringSource src("some bytes\n");
    Reader in(src);
    const SourceFaultGuard guard(in.mapped());
    sigaction(SIGBUS, nullptr, &during);
    EXPECT_TRUE(samehandler(during, before)) << "a guard for a buffered source";
  }
  close(fd);
}

// Where a death test's child writes its screen, and the file it must
// remove; both seen by the parent after the child has ended.
struct Aftermath {
  TempDir dir;
  std::string screen = dir.file("screen");
  std::string unpublished = dir.file("unpublished");
};

const std::string faultmessage = message("Problem reading input file");

// In a child about to die: reads a mapped file that is cut to nothing after
// its first fill, as a list that shrinks under the map is. Never returns:
// the fault ends the process, or it exits 0 should none come.
[[noreturn]] void readashrinkingsource() {
  std::string text;
  // Large enough for its windows to be mapped ahead.
  while (text.size() < 256 * 1024) text += ",1,node,Somewhere,Sysop,1-1-1,300\r\n";
  const int fd = tempfd(text);
  Reader in(fd, 4096);
  const SourceFaultGuard guard(in.mapped());
  in.fill();
  if (ftruncate(fd, 0) != 0) _exit(3);
  unsigned sum = 0;
  for (;;) {
    for (char c : in.buffer()) sum += static_cast<unsigned char>(c);
    in.consume(in.buffer().size());
    if (in.fill() != Reader::more) break;
  }
  _exit(sum == 12345 ? 4 : 0);
}

TEST(SourceFaultGuardDeathTest, ASourceThatShrinksWhileReadEndsTheRunWithCode8) {
  const Aftermath after;
  writefile(after.unpublished, "a half-written extract");
  EXPECT_EXIT(
      {
        if (!std::freopen(after.screen.c_str(), "w", stdout)) _exit(99);
        {
          const HoldInterrupts hold;
          droponsignal(after.unpublished.c_str());
        }
        readashrinkingsource();
      },
      ::testing::ExitedWithCode(8), "");
  EXPECT_FALSE(exists(after.unpublished)) << "the unpublished file was left";
  EXPECT_EQ(readfile(after.screen), faultmessage);
}

TEST(SourceFaultGuardDeathTest, WhenTheExtractIsStandardOutputTheMessageGoesToStandardError) {
  const Aftermath after;
  const std::string errors = after.screen + ".err";
  EXPECT_EXIT(
      {
        if (!std::freopen(after.screen.c_str(), "w", stdout)) _exit(99);
        if (!std::freopen(errors.c_str(), "w", stderr)) _exit(99);
        faultmessagesto(2);
        readashrinkingsource();
      },
      ::testing::ExitedWithCode(8), "");
  EXPECT_EQ(readfile(after.screen), "") << "standard output carries the extract alone";
  EXPECT_EQ(readfile(errors), faultmessage);
  std::remove(errors.c_str());
}

TEST(SourceFaultGuard, ThreadsThatFaultTogetherEndTheRunWithOneMessage) {
  // The scan and the source's CRC thread read the same pages: when the
  // file shrinks, both may fault. Here the first one's message waits in a
  // full screen while the second thread faults too.
  const TempDir dir;
  const std::string unpublished = dir.file("unpublished");
  writefile(unpublished, "a half-written extract");
  int screen[2];
  ASSERT_EQ(pipe(screen), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (dup2(screen[1], STDOUT_FILENO) < 0) _exit(99);
    // Fill the screen, so that a message written now waits.
    fcntl(STDOUT_FILENO, F_SETFL, O_NONBLOCK);
    while (write(STDOUT_FILENO, "f", 1) == 1) {
    }
    fcntl(STDOUT_FILENO, F_SETFL, 0);
    {
      const HoldInterrupts hold;
      droponsignal(unpublished.c_str());
    }
    const std::size_t size = 1 << 16;
    const int fd = tempfd(std::string(size, 'x'));
    const auto* map = static_cast<const volatile char*>(mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0));
    if (map == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(98);
    const SourceFaultGuard guard(true);
    std::thread second([map] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      (void)map[4096];
    });
    (void)map[0];
    _exit(0);
  }
  close(screen[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  std::string shown;
  char buf[4096];
  for (ssize_t n; (n = read(screen[0], buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(n));
  close(screen[0]);
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 8) << ws;
  EXPECT_FALSE(exists(unpublished));
  shown.erase(0, shown.find_first_not_of('f'));
  EXPECT_EQ(shown, faultmessage) << "the message, once";
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A nodelist whose display fills a pipe's buffer when zone 1 is behind and
// zone 2 under way. With threads, zone 1 (the extract) is over 1 MiB and
// the nodes of zone 2 passed over before its display are over 4 MiB: the
// writer and the source's CRC have threads of their own by then.
std::string stallinglist(bool threads) {
  const std::string node = ",1,A_Node,Somewhere,A_Sysop,1-1-1-1,33600,CM,XA,IBN\r\n";
  std::string list = ";A Nodelist for the interrupt tests : 00000\r\nZone,1,One,Here,Sysop,1-1,300\r\n";
  const std::size_t zone1 = threads ? 2u << 20 : 20000u;
  for (int net = 0; net < 10; ++net) {
    list += "Host," + std::to_string(100 + net) + ",Net,Here,Sysop,1-1,300\r\n";
    for (std::size_t n = 0; n < zone1 / 10 / node.size(); ++n) list += node;
  }
  list += "Zone,2,Two,There,Sysop,2-1,300\r\n";
  if (threads)
    while (list.size() < (8u << 20)) list += node;
  for (int net = 0; net < 5000; ++net) list += "Host," + std::to_string(200 + net) + ",Net,There,Sysop,2-1,300\r\n";
  return list + "\x1a";
}

TEST(Interrupts, ASecondSignalDuringTheFirstsCleanUpWaitsForIt) {
  const std::string old = "last week's good extract\r\n";
  struct Pair {
    int first, second;
  };
  for (const bool threads : {false, true}) {
    const std::string list = stallinglist(threads);
    for (const Pair p : {Pair{SIGINT, SIGINT}, Pair{SIGINT, SIGTERM}, Pair{SIGTERM, SIGHUP}}) {
      SCOPED_TRACE(std::string(threads ? "writer and CRC threads, " : "one thread, ") + strsignal(p.first) +
                   " then " + strsignal(p.second));
      TempDir d;
      writefile(d.file("NODELIST.001"), list);
      writefile(d.file("seg.txt"), old);
      // A screen that nobody reads: the run stops at a known point, with
      // its temporary extract open, when the pipe is full.
      int screen[2];
      ASSERT_EQ(pipe2(screen, O_CLOEXEC), 0);
      const int room = fcntl(screen[1], F_SETPIPE_SZ, 4096);
      ASSERT_GT(room, 0);
      std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
      if (const char* o = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + o;
      const pid_t pid = startsegraker(
          d.path(), {"-s", "NODELIST.001", "-d", "seg.txt", "Z1"},
          [&screen](posix_spawn_file_actions_t& fa) {
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_adddup2(&fa, screen[1], 1);
          },
          {preload(SLOWUNLINK_LIB), "SEGRAKER_TEST_SECOND=" + std::to_string(p.second), asan});
      close(screen[1]);
      bool stalled = false;
      for (int tries = 0; tries < 3000 && !stalled; ++tries) {
        int queued = 0;
        const std::vector<std::string> names = listing(d.path());
        stalled = ioctl(screen[0], FIONREAD, &queued) == 0 && queued >= room &&
                  std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".seg.txt."); });
        if (!stalled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(stalled) << "the run never stood still with its screen full";
      kill(pid, p.first);
      // A run that outlives the signal would wait on its screen for ever.
      int ws = 0;
      for (int tries = 0; tries < 6000 && waitpid(pid, &ws, WNOHANG) == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &ws, 0);
        ADD_FAILURE() << "the run did not end on the signal";
      }
      close(screen[0]);
      RunResult r;
      if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
      if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
      r.err = readfile(d.file(".stderr"));
      unlink(d.file(".stderr").c_str());
      EXPECT_TRUE(r.signal == p.first || r.signal == p.second) << "ended by " << r.signal << ", status " << r.status;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(readfile(d.file("seg.txt")), old);
      EXPECT_EQ(listing(d.path()), (std::vector<std::string>{"NODELIST.001", "seg.txt"}));
    }
  }
}

}  // namespace

namespace {

// The extract and the kept list of one run are published together: a
// signal that ends the run leaves both as they were or both new, never one
// of each. First with each rename slowed and the signal sent just after the
// kept list's, the window itself; then at random moments of a whole run.
class Together : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string list = ";A Nodelist for the publishing tests -- Day number 100 : 00000\r\n";
    const std::string node = ",1,A_Node,Somewhere,A_Sysop,1-1-1-1,33600,CM,XA,IBN\r\n";
    list += "Zone,1,One,Here,Sysop,1-1,300\r\n";
    for (int net = 0; net < 400; ++net) {
      list += "Host," + std::to_string(100 + net) + ",Net,Here,Sysop,1-1,300\r\n";
      for (int n = 0; n < 40; ++n) list += node;
    }
    source = stampcrc(list + "\x1a");
    writefile(dir.file("NODELIST.100"), source);
    newkept = source;
    // The extract the run cuts, as a run with nothing in the way cuts it.
    ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", "NODELIST.100", "-d", "ref.txt", "Z1"}).status, 0);
    newextract = readfile(dir.file("ref.txt"));
  }

  // The two outputs as last week left them.
  void lastweek() {
    writefile(dir.file("seg.txt"), oldextract);
    writefile(dir.file("kept.lst"), oldkept);
  }

  pid_t start(const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = env;
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* o = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + o;
    all.push_back(asan);
    return startsegraker(
        dir.path(), {"-q", "-s", "NODELIST.100", "-w", "kept.lst", "-d", "seg.txt", "Z1"},
        [](posix_spawn_file_actions_t& fa) {
          posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
          posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        },
        all);
  }

  // How the run ended, waited for.
  int finish(pid_t pid) {
    int ws = 0;
    waitpid(pid, &ws, 0);
    unlink(dir.file(".stderr").c_str());
    return ws;
  }

  // Whether both outputs are old, or both new; says which.
  ::testing::AssertionResult instep(const char*& which) {
    const std::string x = readfile(dir.file("seg.txt")), k = readfile(dir.file("kept.lst"));
    const bool xold = x == oldextract, xnew = x == newextract, kold = k == oldkept, knew = k == newkept;
    which = xold && kold ? "old" : "new";
    if ((xold && kold) || (xnew && knew)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "extract " << (xold ? "old" : xnew ? "new" : "neither") << ", kept list "
                                         << (kold ? "old" : knew ? "new" : "neither");
  }

  TempDir dir;
  std::string source, newkept, newextract;
  const std::string oldextract = "last week's extract\r\n", oldkept = "last week's list\r\n";
};

TEST_F(Together, ASignalBetweenTheTwoRenamesWaitsForTheSecond) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    lastweek();
    const pid_t pid = start({preload(SLOWRENAME_LIB), "SEGRAKER_TEST_RENAME_DELAY=300"});
    // The kept list goes first: once it is new, the extract's rename is
    // under way, 300 ms of it still to come.
    bool first = false;
    for (int tries = 0; tries < 3000 && !first; ++tries) {
      first = readfile(dir.file("kept.lst")) == newkept;
      if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(first) << "the kept list was never put in place";
    kill(pid, sig);
    const int ws = finish(pid);
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == sig) << "the run ends by the signal once both are in place";
    const char* which = nullptr;
    EXPECT_TRUE(instep(which));
    EXPECT_STREQ(which, "new");
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"NODELIST.100", "kept.lst", "ref.txt", "seg.txt"}));
  }
}

TEST_F(Together, TermAtRandomMomentsLeavesBothOldOrBothNew) {
  // How long a whole run takes here, so that the moments cover all of it.
  const auto t0 = std::chrono::steady_clock::now();
  lastweek();
  finish(start());
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  std::uint64_t seed = 12345;
  int old = 0, fresh = 0;
  for (int round = 0; round < 150; ++round) {
    lastweek();
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const auto at = std::chrono::microseconds(static_cast<long long>((seed >> 33) % (whole.count() * 12 / 10 + 1)));
    const pid_t pid = start();
    std::this_thread::sleep_for(at);
    kill(pid, SIGTERM);
    finish(pid);
    const char* which = nullptr;
    ASSERT_TRUE(instep(which)) << "TERM after " << at.count() << " us";
    ++(std::string(which) == "old" ? old : fresh);
    for (const std::string& name : listing(dir.path())) EXPECT_FALSE(name.starts_with(".")) << name << " was left";
  }
  std::printf("TERM at random moments of %lld us: %d runs left both old, %d both new\n",
              static_cast<long long>(whole.count()), old, fresh);
}

}  // namespace
