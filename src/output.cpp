#include "output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "messages.h"
#include "paths.h"

namespace {

// Big enough that a long extract goes out in few writes; it must outlive
// the stream, hence static.
char outbuf[128 * 1024];

// The temporary file that a run ending now must remove. A signal handler
// reads it, so it is set and cleared whole.
std::atomic<const char*> pending{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

const int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

bool samefile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

extern "C" void oninterrupt(int sig) {
  dropextract();
  // The handler was reset on entry: raised again, the signal ends the
  // process as it would have without one, and the shell sees 128 + sig.
  raise(sig);
}

// Catches the interrupts that would otherwise end the run with the
// temporary file left behind; one that the caller ignores stays ignored.
void catchinterrupts() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int sig : interrupts) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa = {};
    sa.sa_handler = oninterrupt;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int other : interrupts) sigaddset(&sa.sa_mask, other);
    sigaction(sig, &sa, nullptr);
  }
}

// Holds back the interrupts while the temporary file changes hands, so that
// a handler never sees a file made but not yet named, or renamed but still
// named.
class Holdinterrupts {
 public:
  Holdinterrupts() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : interrupts) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~Holdinterrupts() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  Holdinterrupts(const Holdinterrupts&) = delete;
  Holdinterrupts& operator=(const Holdinterrupts&) = delete;

 private:
  sigset_t old_;
};

// Follows symbolic links from path to the name of the file they end at,
// which need not exist yet: the extract replaces that file and the links
// stay. Stops where a link cannot be read.
std::string followlinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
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

// The umask, which can only be read by setting it.
mode_t currentumask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

void ignorewritesignals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void dropextract() noexcept {
  if (const char* name = pending.exchange(nullptr)) unlink(name);
}

Extract::Extract(const std::string& path, const struct stat& source) {
  // The source must never be written, whatever the path that names it; the
  // check comes before anything at the path is touched.
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) helpscrn(3);
  if (exists && (samefile(st, source) || S_ISDIR(st.st_mode))) helpscrn(3);

  // Screen text inside the extract would spoil it, and a stream cannot be
  // put in place by a rename: both are written where they are.
  struct stat so;
  screen_ = exists && fstat(STDOUT_FILENO, &so) == 0 && samefile(st, so);
  if (screen_ || (exists && !S_ISREG(st.st_mode))) {
    openinplace(path, source, -1);
    return;
  }

  // A path that is no plain name for its file (a descriptor under /proc,
  // say) cannot be renamed over; it is written in place.
  const std::string real = followlinks(path);
  struct stat rs;
  if (exists && (stat(real.c_str(), &rs) != 0 || !samefile(rs, st))) {
    openinplace(path, source, -1);
    return;
  }
  // An existing extract must be one the user may write, as for an open in
  // place; the descriptor serves for that too, should no temporary file be
  // possible.
  int fd = -1;
  if (exists) {
    fd = open(real.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) helpscrn(3);
    if (fstat(fd, &rs) != 0 || samefile(rs, source) || !samefile(rs, st)) {
      close(fd);
      helpscrn(3);
    }
  }

  const std::string_view base = lastpart(real);
  if (base.empty()) {
    if (fd >= 0) close(fd);
    openinplace(path, source, -1);
    return;
  }
  std::string name = std::string(folderpart(real)) + "." + std::string(base) + ".XXXXXX";
  int tfd;
  {
    Holdinterrupts hold;
    tfd = mkostemp(name.data(), O_CLOEXEC);
    if (tfd >= 0) {
      temp_ = std::move(name);
      pending = temp_.c_str();
      catchinterrupts();
      atendrun(dropextract);
    }
  }
  if (tfd < 0) {
    // No file can be made in that folder, but the extract itself may be
    // writable: it is written in place as it always was.
    openinplace(real, source, fd);
    return;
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
  out_ = fdopen(tfd, "w");
  if (!out_) {
    close(tfd);
    helpscrn(3);
  }
  std::setvbuf(out_, outbuf, _IOFBF, sizeof outbuf);
}

void Extract::openinplace(const std::string& path, const struct stat& source, int fd) {
  // A stream opens write-only, as any writer opens it: a FIFO then waits
  // for its reader, and one that leaves makes the next write fail.
  if (fd < 0) fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) helpscrn(3);
  // Truncating only a file that has something to lose spares ext4 writing
  // a new file back at its close.
  struct stat st;
  if (fstat(fd, &st) != 0 || samefile(st, source) ||
      (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0)) {
    close(fd);
    helpscrn(3);
  }
  out_ = fdopen(fd, "w");
  if (!out_) {
    close(fd);
    helpscrn(3);
  }
  std::setvbuf(out_, outbuf, _IOFBF, sizeof outbuf);
}

Extract::~Extract() {
  // Reached only when a host's endrun unwinds the run; the temporary file
  // is then gone already.
  if (out_) std::fclose(out_);
  dropextract();
}

bool Extract::publish() {
  const int closed = std::fclose(out_);
  out_ = nullptr;
  if (temp_.empty()) return closed == 0;
  Holdinterrupts hold;
  if (closed != 0 || rename(temp_.c_str(), target_.c_str()) != 0) {
    dropextract();
    return false;
  }
  pending = nullptr;
  return true;
}
