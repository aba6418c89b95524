// A preloaded library for the tests of publishing: every rename of the run
// takes its time before it is made, so that a signal can be sent between
// the kept list's rename and the extract's, the window that must not end
// the run with one file new and the other old.
//
//   SEGRAKER_TEST_RENAME_DELAY=MS   how long each rename waits first, 200 ms unless set
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

long delayms = 200;

__attribute__((constructor)) void configure() {
  if (const char* s = std::getenv("SEGRAKER_TEST_RENAME_DELAY")) delayms = std::atol(s);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  const timespec wait = {delayms / 1000, (delayms % 1000) * 1000000};
  nanosleep(&wait, nullptr);
#ifdef SYS_renameat2
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
#else
  return static_cast<int>(syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
#endif
}
