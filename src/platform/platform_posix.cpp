// The platform layer on POSIX systems. What only Linux has (the CPU the
// thread runs on and its affinity, maps populated at once, the futex) is
// used where it is there and done without elsewhere; st_mtim is POSIX.1-2008.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#if !defined(__cpp_lib_atomic_wait) && defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#elif !defined(__cpp_lib_atomic_wait)
#include <condition_variable>
#include <mutex>
#endif

#include "platform/platform.h"

namespace {

FileInfo::Kind kindof(mode_t mode) {
  if (S_ISREG(mode)) return FileInfo::regular;
  if (S_ISDIR(mode)) return FileInfo::folder;
  return FileInfo::other;
}

void fill(const struct stat& st, FileInfo& info) {
  info.kind = kindof(st.st_mode);
  info.volume = static_cast<unsigned long long>(st.st_dev);
  info.index = static_cast<unsigned long long>(st.st_ino);
  info.size = static_cast<Offset>(st.st_size);
  info.modified = {static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec)};
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  info.owner = static_cast<unsigned>(st.st_uid);
  info.group = static_cast<unsigned>(st.st_gid);
}

struct Closedir {
  void operator()(DIR* d) const { closedir(d); }
};

// The umask, which can only be read by setting it.
mode_t currentumask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

bool pathinfo(const std::string& path, FileInfo& info) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  fill(st, info);
  return true;
}

bool descinfo(int fd, FileInfo& info) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  fill(st, info);
  return true;
}

bool linktarget(const std::string& path, std::string& target) {
  struct stat ls;
  if (lstat(path.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return false;
  std::string to(ls.st_size > 0 ? static_cast<std::size_t>(ls.st_size) + 1 : 256, '\0');
  ssize_t n;
  while ((n = readlink(path.c_str(), to.data(), to.size())) >= static_cast<ssize_t>(to.size())) to.resize(to.size() * 2);
  if (n <= 0) return false;
  to.resize(static_cast<std::size_t>(n));
  target = std::move(to);
  return true;
}

int descriptorname(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  const std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
  for (const std::string& folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), self}) {
    if (!path.starts_with(folder) || path.size() == folder.size() || path.size() > folder.size() + 9) continue;
    int fd = 0;
    for (const char c : path.substr(folder.size())) {
      if (c < '0' || c > '9') return -1;
      fd = fd * 10 + (c - '0');
    }
    return fd;
  }
  return -1;
}

int openread(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int openwrite(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

bool closefile(int fd) {
  return close(fd) == 0;
}

int duplicate(int fd) {
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool truncatefile(int fd) {
  return ftruncate(fd, 0) == 0;
}

long readfrom(int fd, void* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

long writeto(int fd, const void* buf, std::size_t n) {
  for (;;) {
    const ssize_t put = write(fd, buf, n);
    if (put >= 0 || errno != EINTR) return static_cast<long>(put);
  }
}

int writeall(int fd, const void* buf, std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    const long put = writeto(fd, p, n);
    if (put <= 0) return put < 0 ? errno : EIO;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return 0;
}

long readat(int fd, void* buf, std::size_t n, Offset at) {
  for (;;) {
    const ssize_t got = pread(fd, buf, n, static_cast<off_t>(at));
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

long writeat(int fd, const void* buf, std::size_t n, Offset at) {
  for (;;) {
    const ssize_t put = pwrite(fd, buf, n, static_cast<off_t>(at));
    if (put >= 0 || errno != EINTR) return static_cast<long>(put);
  }
}

Offset position(int fd) {
  return static_cast<Offset>(lseek(fd, 0, SEEK_CUR));
}

bool seekto(int fd, Offset at) {
  return lseek(fd, static_cast<off_t>(at), SEEK_SET) == static_cast<off_t>(at);
}

bool appends(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_APPEND);
}

bool writable(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

bool folderentries(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  const std::unique_ptr<DIR, Closedir> dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return false;
  errno = 0;
  while (const dirent* e = readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return errno == 0;
}

bool isseparator(char c) {
  return c == '/';
}

void* openlibrary(const char* name) {
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* librarysymbol(void* lib, const char* name) {
  return lib ? dlsym(lib, name) : nullptr;
}

#ifdef __linux__
int currentcpu() {
  return sched_getcpu();
}

void leavecpu(int cpu) {
  if (cpu < 0 || sched_getcpu() != cpu) return;
  cpu_set_t mine;
  if (sched_getaffinity(0, sizeof mine, &mine) != 0 || !CPU_ISSET(cpu, &mine) || CPU_COUNT(&mine) < 2) return;
  cpu_set_t others = mine;
  CPU_CLR(cpu, &others);
  // The kernel moves a thread off a CPU it may no longer use before the call
  // returns; given all of them back, it stays where it is now.
  if (sched_setaffinity(0, sizeof others, &others) == 0) sched_setaffinity(0, sizeof mine, &mine);
}

unsigned usablecpus() {
  cpu_set_t mine;
  // A machine with more CPUs than the set holds does not fit in it.
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 1 ? static_cast<unsigned>(online) : 2;
  }
  const int n = CPU_COUNT(&mine);
  return n > 1 ? static_cast<unsigned>(n) : 1;
}
#else
// No CPU to leave, and the processors online for the ones the process may
// use.
int currentcpu() {
  return -1;
}

void leavecpu(int) {}

unsigned usablecpus() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 1 ? static_cast<unsigned>(online) : 1;
}
#endif

#if defined(__cpp_lib_atomic_wait)
void waitchange(const std::atomic<std::uint32_t>& a, std::uint32_t old) {
  a.wait(old, std::memory_order_acquire);
}

void wakeone(std::atomic<std::uint32_t>& a) {
  a.notify_one();
}
#elif defined(__linux__)
// The C++ library of GCC 10 (Debian 11, where the release packages are
// built for the oldest C library) has no atomic wait: the kernel's futex,
// on which newer libraries build it, directly. A lock-free atomic word is
// the word itself.
void waitchange(const std::atomic<std::uint32_t>& a, std::uint32_t old) {
  static_assert(sizeof a == sizeof old && std::atomic<std::uint32_t>::is_always_lock_free);
  while (a.load(std::memory_order_acquire) == old)
    syscall(SYS_futex, const_cast<std::atomic<std::uint32_t>*>(&a), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
}

void wakeone(std::atomic<std::uint32_t>& a) {
  syscall(SYS_futex, &a, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
#else
// Elsewhere, one lock and condition for all words: a waker takes the lock
// between its store and the wake, so a waiter that saw the old value is
// already waiting when the wake comes; every waiter wakes and looks again.
namespace {
std::mutex wordlock;
std::condition_variable wordchanged;
}  // namespace

void waitchange(const std::atomic<std::uint32_t>& a, std::uint32_t old) {
  std::unique_lock<std::mutex> lock(wordlock);
  wordchanged.wait(lock, [&] { return a.load(std::memory_order_acquire) != old; });
}

void wakeone(std::atomic<std::uint32_t>&) {
  { const std::lock_guard<std::mutex> lock(wordlock); }
  wordchanged.notify_all();
}
#endif

std::size_t pagesize() {
  static const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::size_t>(page) : 0;
}

const char* mapview(int fd, Offset offset, std::size_t len) {
#ifdef MAP_POPULATE
  constexpr int populated = MAP_POPULATE;
#else
  constexpr int populated = 0;  // the pages come in as they are touched
#endif
  void* m = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | populated, fd, static_cast<off_t>(offset));
  if (m == MAP_FAILED) return nullptr;
  madvise(m, len, MADV_SEQUENTIAL);
  return static_cast<const char*>(m);
}

void unmapview(const void* view, std::size_t len) {
  munmap(const_cast<void*>(view), len);
}

const char* mapfile(int fd, std::size_t len) {
  void* m = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
  if (m == MAP_FAILED) return nullptr;
  madvise(m, len, MADV_SEQUENTIAL);
  // A large folio of the page cache is put in place whole when first
  // touched; mapped by one 2 MiB entry, it could only be let go whole, and
  // the page of it that a reader still needs would bring it all back.
  // Entries of a page each can go one by one.
#ifdef MADV_NOHUGEPAGE
  madvise(m, len, MADV_NOHUGEPAGE);
#endif
  return static_cast<const char*>(m);
}

bool dropview(const void* view, std::size_t len) {
  // The view is never written, so no page of it is a private copy: what
  // goes is only where the file's pages were put in place.
  return madvise(const_cast<void*>(view), len, MADV_DONTNEED) == 0;
}

int createtemp(const std::string& folder, const std::string& base, std::string& name) {
  std::string path = folder + "." + base + ".XXXXXX";
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) name = std::move(path);
  return fd;
}

std::size_t namemax(const std::string& folder) {
  const long most = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return most > 0 ? static_cast<std::size_t>(most) : 255;
}

void takeattributes(int fd, const FileInfo& old) {
  // The owner first, since changing it clears the set-id bits.
  if (fchown(fd, static_cast<uid_t>(old.owner), static_cast<gid_t>(old.group)) != 0) {
    // Only root may give a file away; the user's own file stays theirs.
  }
  fchmod(fd, static_cast<mode_t>(old.mode));
}

void newattributes(int fd) {
  fchmod(fd, 0666 & ~currentumask());
}

bool setmodified(int fd, const FileTime& when) {
  // The access time is left as it is.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(when.tv_sec), when.tv_nsec}};
  return futimens(fd, times) == 0;
}

int anonymoustemp() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
#ifdef O_TMPFILE
  // Where the file system makes a file without a name, none is ever there.
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string path = folder + "/.segraker.XXXXXX";
  const int made = mkostemp(path.data(), O_CLOEXEC);
  if (made >= 0) unlink(path.c_str());
  return made;
}

CalendarDay localtoday() {
  const std::time_t now = std::time(nullptr);
  struct tm local = {};
  if (!localtime_r(&now, &local)) return {};
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

bool replacefile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool removefile(const std::string& path) {
  return unlink(path.c_str()) == 0;
}

bool syncfile(int fd) {
  for (;;) {
    if (fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool syncfolder(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = syncfile(fd);
  close(fd);
  return synced;
}

void guardstandardfiles() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int nul = open("/dev/null", O_RDWR);
      if (nul >= 0 && nul != fd) close(nul);
    }
}
