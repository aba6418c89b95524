// A preloaded library that makes mmap of a file fail with ENODEV, as FUSE
// and sysfs files do, to show that the program then reads the file instead.
//
//   SEGRAKER_TEST_MAPS_ALLOWED=N  the first N file mappings still succeed
//   SEGRAKER_TEST_MAPS_LOG=PATH   each refusal appends a line to PATH
//
// Anonymous mappings pass through to the kernel unchanged.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void* refuse() {
  if (const char* log = std::getenv("SEGRAKER_TEST_MAPS_LOG")) {
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      const ssize_t ignored = write(fd, "refused\n", 8);
      (void)ignored;
      close(fd);
    }
  }
  errno = ENODEV;
  return MAP_FAILED;
}

long allowed() {
  static long left = [] {
    const char* s = std::getenv("SEGRAKER_TEST_MAPS_ALLOWED");
    return s ? std::atol(s) : 0L;
  }();
  return left--;
}

// The kernel's own call. A 32-bit system maps at 64-bit offsets through
// mmap2, which counts them in 4096-byte units.
void* kernelmmap(void* addr, size_t len, int prot, int flags, int fd, off64_t off) {
#ifdef SYS_mmap2
  return reinterpret_cast<void*>(syscall(SYS_mmap2, addr, len, prot, flags, fd, static_cast<long>(off / 4096)));
#else
  return reinterpret_cast<void*>(syscall(SYS_mmap, addr, len, prot, flags, fd, off));
#endif
}

}  // namespace

// A program built with 64-bit file offsets calls mmap64 on a 32-bit system
// and mmap on a 64-bit one, where the two are the same.
extern "C" void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t off) {
  if (fd >= 0 && allowed() <= 0) return refuse();
  return kernelmmap(addr, len, prot, flags, fd, off);
}

extern "C" void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off) {
  return mmap64(addr, len, prot, flags, fd, off);
}
