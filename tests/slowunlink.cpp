// A preloaded library for the interrupt tests: the first unlink of the run
// sends the process a second signal and takes its time, so that the second
// signal lands while the first one's handler is removing the temporary
// extract, the window in which it must wait.
//
//   SEGRAKER_TEST_SECOND=N   the signal to send (none when unset)
//   SEGRAKER_TEST_DELAY=MS   how long the unlink then waits, 200 ms unless set
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Read at load time: the unlink runs inside a signal handler, where
// getenv is not safe.
int second = 0;
long delayms = 200;
volatile sig_atomic_t sent = 0;

__attribute__((constructor)) void configure() {
  if (const char* s = std::getenv("SEGRAKER_TEST_SECOND")) second = std::atoi(s);
  if (const char* s = std::getenv("SEGRAKER_TEST_DELAY")) delayms = std::atol(s);
}

}  // namespace

extern "C" int unlink(const char* path) {
  if (second > 0 && !sent) {
    sent = 1;
    kill(getpid(), second);
    const timespec wait = {delayms / 1000, (delayms % 1000) * 1000000};
    nanosleep(&wait, nullptr);
  }
  return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}
