// A preloaded library that writes down each fsync and rename of the run, in
// order, and can make fsync fail, to show what reaches the disk before a
// file takes its name.
//
//   SEGRAKER_TEST_SYNC_LOG=PATH  each call appends a line to PATH:
//                                  "fsync file NAME", "fsync folder PATH",
//                                  "rename NAME NAME"
//                                (a file by its last part, a folder whole)
//   SEGRAKER_TEST_SYNC_FAIL=1    every fsync of a file fails with EIO (a
//                                folder's still succeeds)
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void note(const std::string& line) {
  const char* log = std::getenv("SEGRAKER_TEST_SYNC_LOG");
  if (!log) return;
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  const ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}

std::string lastpart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string nameof(int fd) {
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("?");
}

int synced(int fd, long call) {
  const int saved = errno;
  struct stat st;
  const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  note(folder ? "fsync folder " + nameof(fd) : "fsync file " + lastpart(nameof(fd)));
  errno = saved;
  if (!folder) {
    const char* fail = std::getenv("SEGRAKER_TEST_SYNC_FAIL");
    if (fail && std::strcmp(fail, "1") == 0) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(syscall(call, fd));
}

}  // namespace

extern "C" int fsync(int fd) {
  return synced(fd, SYS_fsync);
}

extern "C" int fdatasync(int fd) {
  return synced(fd, SYS_fdatasync);
}

extern "C" int rename(const char* from, const char* to) {
  note("rename " + lastpart(from) + " " + lastpart(to));
#ifdef SYS_renameat
  return static_cast<int>(syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
#else
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
#endif
}
