#include "publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "paths.h"
#include "signals.h"

namespace {

bool samefile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The descriptor of this process that path names as one (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/PID/fd/N), or -1.
int descriptorname(std::string_view path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  const std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
  for (std::string_view folder : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"), std::string_view(self)}) {
    if (!path.starts_with(folder) || path.size() == folder.size() || path.size() > folder.size() + 9) continue;
    int fd = 0;
    for (char c : path.substr(folder.size())) {
      if (c < '0' || c > '9') return -1;
      fd = fd * 10 + (c - '0');
    }
    return fd;
  }
  return -1;
}

// Follows symbolic links from path to the name of the file they end at,
// which need not exist yet: the extract replaces that file and the links
// stay. Stops where a link cannot be read, and at a name of one of this
// process's descriptors, setting fd to it (else to -1): what it names is
// the descriptor as it stands, not a file to replace.
std::string followlinks(std::string path, int& fd) {
  for (int hops = 0; hops < 40; ++hops) {
    fd = descriptorname(path);
    if (fd >= 0) return path;
    struct stat ls;
    if (lstat(path.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return path;
    std::vector<char> to(ls.st_size > 0 ? static_cast<std::size_t>(ls.st_size) + 1 : 256);
    ssize_t n;
    while ((n = readlink(path.c_str(), to.data(), to.size())) >= static_cast<ssize_t>(to.size())) to.resize(to.size() * 2);
    if (n <= 0) return path;
    const std::string link(to.data(), static_cast<std::size_t>(n));
    if (link[0] == '/') {
      path = link;
    } else {
      path = std::string(folderpart(path)) + link;
    }
  }
  return path;
}

// The temporary name beside target: ".NAME.XXXXXX", with as much of NAME as
// keeps it a name the folder takes whenever NAME itself is one.
std::string temporaryname(const std::string& target) {
  const std::string folder(folderpart(target));
  std::string base(lastpart(target));
  long most = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (most <= 0) most = 255;
  const std::size_t keep = static_cast<std::size_t>(std::max(1L, most - 8));
  if (base.size() > keep) {
    base.resize(keep);
    // Not in the middle of a character of UTF-8.
    while (base.size() > 1 && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
    if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0) base.pop_back();
  }
  return folder + "." + base + ".XXXXXX";
}

// The umask, which can only be read by setting it.
mode_t currentumask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

int Publication::open(const std::string& path, const struct stat& source, bool replacesource) {
  // A descriptor named as a path is written as it stands, at its offset and
  // in its mode, as any filter writes to it: nothing it held is lost, no
  // file is put in its place.
  int given = -1;
  const std::string real = followlinks(path, given);
  if (given >= 0) return throughdescriptor(given, source);

  // The source must never be written, whatever the path that names it; the
  // check comes before anything at the path is touched.
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return -1;
  if (exists && ((samefile(st, source) && !replacesource) || S_ISDIR(st.st_mode))) return -1;

  // Screen text inside the extract would spoil it, and a stream cannot be
  // put in place by a rename: both are written where they are.
  struct stat so;
  screen_ = exists && fstat(STDOUT_FILENO, &so) == 0 && samefile(st, so);
  if (screen_ || (exists && !S_ISREG(st.st_mode))) return openinplace(path, source, -1);

  // A path that is no plain name for its file (one under /proc, say)
  // cannot be renamed over; it is written in place.
  struct stat rs;
  if (exists && (stat(real.c_str(), &rs) != 0 || !samefile(rs, st))) return openinplace(path, source, -1);
  // An existing extract must be one the user may write, as for an open in
  // place; the descriptor serves for that too, should no temporary file be
  // possible.
  int fd = -1;
  if (exists) {
    fd = ::open(real.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &rs) != 0 || (samefile(rs, source) && !replacesource) || !samefile(rs, st)) {
      close(fd);
      return -1;
    }
  }

  const std::string_view base = lastpart(real);
  if (base.empty()) {
    if (fd >= 0) close(fd);
    return openinplace(path, source, -1);
  }
  std::string name = temporaryname(real);
  int tfd;
  {
    const HoldInterrupts hold;
    tfd = mkostemp(name.data(), O_CLOEXEC);
    if (tfd >= 0) {
      temp_ = std::move(name);
      slot_ = droponsignal(temp_.c_str());
    }
  }
  if (tfd < 0) {
    // No file can be made in that folder, but the extract itself may be
    // writable: it is written in place as it always was.
    return openinplace(real, source, fd);
  }
  if (exists) {
    // The new file takes the old one's owner (where allowed) and mode; the
    // owner first, since changing it clears the set-id bits.
    if (fchown(tfd, st.st_uid, st.st_gid) != 0) {
      // Only root may give a file away; the user's own file stays theirs.
    }
    fchmod(tfd, st.st_mode & 07777);
    close(fd);
  } else {
    fchmod(tfd, 0666 & ~currentumask());
  }
  target_ = real;
  return tfd;
}

int Publication::throughdescriptor(int fd, const struct stat& source) {
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY || fstat(fd, &st) != 0 || samefile(st, source)) return -1;
  struct stat so;
  screen_ = fstat(STDOUT_FILENO, &so) == 0 && samefile(st, so);
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int Publication::openinplace(const std::string& path, const struct stat& source, int fd) {
  // A stream opens write-only, as any writer opens it: a FIFO then waits
  // for its reader, and one that leaves makes the next write fail.
  if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // Truncating only a file that has something to lose spares ext4 writing
  // a new file back at its close.
  struct stat st;
  if (fstat(fd, &st) != 0 || samefile(st, source) ||
      (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

Publication::~Publication() {
  if (temp_.empty()) return;
  const HoldInterrupts hold;
  forgetdrop(slot_);
  unlink(temp_.c_str());
}

bool Publication::publish() {
  if (temp_.empty()) return true;
  const HoldInterrupts hold;
  const bool renamed = rename(temp_.c_str(), target_.c_str()) == 0;
  forgetdrop(slot_);
  if (!renamed) unlink(temp_.c_str());
  temp_.clear();
  return renamed;
}
