#include "helperthread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <csignal>
#include <cstring>
#include <thread>

namespace {

struct Placement {
  int before = -1, after = -1;
  bool maskkept = false;
  int allowed = 0;
  bool many = false;
};

// leavecpu on the CPU the thread is on, in a thread that may use `only`
// alone when it is given.
Placement leaveinthread(int only = -1) {
  Placement p;
  std::thread t([&p, only] {
    if (only >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(only, &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    }
    cpu_set_t mask, after;
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return;
    p.allowed = CPU_COUNT(&mask);
    p.many = manycpus();
    p.before = sched_getcpu();
    leavecpu(p.before);
    p.after = sched_getcpu();
    p.maskkept = sched_getaffinity(0, sizeof after, &after) == 0 && CPU_EQUAL(&mask, &after);
  });
  t.join();
  return p;
}

}  // namespace

TEST(Apart, AThreadLeavesItsCpuAndMayStillUseEveryOne) {
  // Given every CPU back, the thread may be put back where it was before it
  // looks again: on a busy machine, or under an emulator that widens the gap
  // between the two looks, that happens now and then. A thread that stays
  // put every time in many tries was never moved.
  bool moved = false;
  for (int attempt = 0; attempt < 50 && !moved; ++attempt) {
    const Placement p = leaveinthread();
    ASSERT_GE(p.before, 0) << "no CPU number from the kernel";
    if (p.allowed < 2) GTEST_SKIP() << "this process may use one CPU only";
    EXPECT_TRUE(p.many);
    ASSERT_TRUE(p.maskkept) << "the thread is left barred from a CPU";
    moved = p.after != p.before;
  }
  EXPECT_TRUE(moved) << "the thread never left its CPU";
}

TEST(Apart, AThreadThatMayUseOneCpuStaysThereAndRunsAlone) {
  const int cpu = sched_getcpu();
  ASSERT_GE(cpu, 0);
  const Placement p = leaveinthread(cpu);
  ASSERT_EQ(p.allowed, 1);
  EXPECT_FALSE(p.many);
  EXPECT_EQ(p.before, cpu);
  EXPECT_EQ(p.after, cpu);
  EXPECT_TRUE(p.maskkept);
}

TEST(HoldInterrupts, HelperThreadsStartWithTheInterruptsBlockedButNotTheFault) {
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  sigset_t seen;
  startapart([&seen] { pthread_sigmask(SIG_SETMASK, nullptr, &seen); }).join();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) EXPECT_TRUE(sigismember(&seen, sig)) << strsignal(sig);
  EXPECT_FALSE(sigismember(&seen, SIGBUS)) << "a helper that reads a mapped source must take its fault";
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    EXPECT_EQ(sigismember(&now, sig), sigismember(&mine, sig)) << "the caller's mask is back";
}
