#include "reader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "messages.h"

namespace {

long pagesize() {
  static const long page = sysconf(_SC_PAGESIZE);
  return page;
}

// A window maps without copying, so it may be large; a read buffer is best
// kept small enough for the cache.
constexpr std::size_t windowsize = 2 * 1024 * 1024;
constexpr std::size_t buffersize = 256 * 1024;
constexpr std::size_t leastsize = 16;

}  // namespace

long FdSource::read(char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

Reader::Reader(int fd, std::size_t blocksize) : fdsource_(fd), fd_(fd), blocksize_(blocksize) {
  struct stat st;
  mapping_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && pagesize() > 0 &&
             lseek(fd, 0, SEEK_CUR) == 0;
  if (mapping_) {
    filesize_ = st.st_size;
    if (blocksize_ == 0) blocksize_ = windowsize;
    reserve(leastsize);
  } else {
    source_ = &fdsource_;
    if (blocksize_ == 0) blocksize_ = buffersize;
    reserve(leastsize);
  }
}

Reader::Reader(ByteSource& source, std::size_t blocksize)
    : fdsource_(-1), source_(&source), blocksize_(blocksize ? blocksize : buffersize) {
  reserve(leastsize);
}

Reader::~Reader() {
  unmap();
}

std::size_t Reader::capacity() const {
  // A window starts at the page that holds the first unread byte, so up to
  // a page of it lies before that byte.
  return mapping_ ? blocksize_ - static_cast<std::size_t>(pagesize()) : blocksize_;
}

void Reader::reserve(std::size_t n) {
  if (mapping_) {
    const std::size_t page = static_cast<std::size_t>(pagesize());
    const std::size_t want = (n + page + page - 1) / page * page;
    blocksize_ = (std::max(blocksize_, want) + page - 1) / page * page;
    return;
  }
  blocksize_ = std::max(blocksize_, n);
  if (buf_ && bufsize_ < blocksize_) {
    // Only the unread bytes move; the spans end, as the rule says.
    std::unique_ptr<char[]> bigger(new char[blocksize_]);
    std::memcpy(bigger.get(), data_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    buf_ = std::move(bigger);
    bufsize_ = blocksize_;
    data_ = buf_.get();
  }
}

Reader::Fill Reader::fill() {
  if (eof_) return end;
  return mapping_ ? remap() : refill();
}

void Reader::unmap() {
  if (oldmap_) munmap(oldmap_, oldlen_);
  if (map_) munmap(map_, maplen_);
  map_ = oldmap_ = nullptr;
}

bool Reader::tobuffered(long long offset) {
  // Some files cannot be mapped (FUSE, /sys and some devices refuse with
  // ENODEV): they are read as any stream is, from where the map stood.
  mapping_ = false;
  source_ = &fdsource_;
  begin_ = end_ = 0;
  data_ = "";
  return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

Reader::Fill Reader::remap() {
  const long long page = pagesize();
  const long long at = mapoff_ + static_cast<long long>(begin_);  // file offset of the unread bytes
  const long long unread = static_cast<long long>(end_ - begin_);
  const long long off = at / page * page;
  if (off + static_cast<long long>(blocksize_) <= at + unread) return full;
  if (at + unread >= filesize_) {
    // A file that grew since it was opened is read on to its new end.
    struct stat st;
    if (fstat(fd_, &st) != 0 || st.st_size <= filesize_) {
      eof_ = true;
      return end;
    }
    filesize_ = st.st_size;
  }
  std::size_t len = blocksize_;
  if (off + static_cast<long long>(len) > filesize_) len = static_cast<std::size_t>(filesize_ - off);
  // The window before the last goes first, so that never more than two
  // are resident; the last stays for what still works on its bytes.
  if (oldmap_) munmap(oldmap_, oldlen_);
  oldmap_ = map_;
  oldlen_ = maplen_;
  map_ = nullptr;
  data_ = "";
  void* m = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(off));
  if (m == MAP_FAILED) {
    // The windows stay mapped to the end, for the same reason.
    if (!tobuffered(at)) return error;
    return refill();
  }
  madvise(m, len, MADV_SEQUENTIAL);
  map_ = m;
  maplen_ = len;
  mapoff_ = off;
  data_ = static_cast<const char*>(m);
  begin_ = static_cast<std::size_t>(at - off);
  end_ = len;
  return more;
}

Reader::Fill Reader::refill() {
  if (!buf_) {
    buf_.reset(new char[blocksize_]);
    bufsize_ = blocksize_;
    data_ = buf_.get();
  }
  if (end_ - begin_ >= bufsize_) return full;
  // The unread bytes move to the front; room behind them is read into.
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const long got = source_->read(buf_.get() + end_, bufsize_ - end_);
  if (got < 0) return error;
  if (got == 0) {
    eof_ = true;
    return end;
  }
  end_ += static_cast<std::size_t>(got);
  return more;
}

namespace {

// What the handler writes, set before it is installed: it calls nothing
// that is not async-signal-safe.
const char* faulttext = nullptr;
std::size_t faultlen = 0;

extern "C" void onsourcefault(int) {
  // Reached only when the mapped source shrinks while it is read: the
  // pages behind its new end are gone. An extract not yet published is
  // taken back as on any other failure (the hook is signal-safe).
  runendhook();
  if (write(STDOUT_FILENO, "\n", 1) == 1) {
    const ssize_t ignored = write(STDOUT_FILENO, faulttext, faultlen);
    (void)ignored;
  }
  _exit(8);
}

}  // namespace

SourceFaultGuard::SourceFaultGuard(const Reader& in) {
  if (!in.mapped()) return;
  faulttext = errmessage(8);
  faultlen = std::strlen(faulttext);
  struct sigaction sa = {};
  sa.sa_handler = onsourcefault;
  sigemptyset(&sa.sa_mask);
  installed_ = sigaction(SIGBUS, &sa, &saved_) == 0;
}

SourceFaultGuard::~SourceFaultGuard() {
  if (installed_) sigaction(SIGBUS, &saved_, nullptr);
}
