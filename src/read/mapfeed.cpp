// The two mapped feeds: a window of the file at a time, or the file whole.

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "read/feed.h"
#include "read/mapahead.h"
#include "read/reader.h"

namespace {

// A window maps without copying, so it may be large; with the window after
// mapped ahead, three are resident at a time, which windows of 1 MiB keep
// small at no cost in speed (measured: see BENCHMARKS.md, "The window's
// size").
constexpr std::size_t windowsize = 1024 * 1024;

// Only a file of more windows than this has them mapped ahead: on a small
// one the thread costs more than it saves.
constexpr long long aheadfrom = 8;

// How far back from a window's end a line feed is looked for, to guess
// where the next window starts.
constexpr std::size_t lookback = 64 * 1024;

long long page() {
  return static_cast<long long>(pagesize());
}

// Whether the file has grown past size since it was last looked at; size
// is then its new size.
bool grown(int fd, long long& size) {
  FileInfo info;
  if (!descinfo(fd, info) || info.size <= size) return false;
  size = info.size;
  return true;
}

// The window that holds n unread bytes wherever they start: whole pages,
// a page more than n, since a window starts at the page that holds the
// first unread byte.
std::size_t windowfor(std::size_t n) {
  const std::size_t p = pagesize();
  return (n + p + p - 1) / p * p;
}

// A window of blocksize bytes (0: the default), in whole pages.
std::size_t firstwindow(std::size_t blocksize) {
  const std::size_t p = pagesize();
  return std::max((blocksize ? blocksize : windowsize) + p - 1, windowfor(1)) / p * p;
}

// What the two mapped feeds share: the file, its size as last looked at,
// and the window, whose size is whole pages.
class Mapped : public Feed {
 public:
  Mapped(int fd, long long size, std::size_t blocksize, ByteSource& source)
      : fd_(fd), size_(size), block_(firstwindow(blocksize)), source_(source) {}

  bool keeps() const override { return true; }
  std::size_t capacity() const override { return block_ - pagesize(); }
  void reserve(std::size_t n) override { block_ = std::max(block_, windowfor(n)); }
  bool mapped() const override { return true; }
  bool quick() const override { return true; }
  Status failure() const override { return Status::read; }

 protected:
  // The start of every fill: off is set to the page that holds the first
  // unread byte, where the window starts; full or end, or more when the
  // fill goes on.
  Fill start(long long at, std::string_view unread, long long& off) {
    off = at / page() * page();
    const long long unreadend = at + static_cast<long long>(unread.size());
    if (off + static_cast<long long>(block_) <= unreadend) return full;
    if (unreadend >= size_ && !grown(fd_, size_)) return end;
    return more;
  }

  const int fd_;
  long long size_;      // of the file as last looked at
  std::size_t block_;   // size of a window
  ByteSource& source_;  // the same file, read as a stream
};

// A window at a time. When a window cannot be mapped (FUSE, /sys and some
// devices refuse with ENODEV) the file is read as any stream is, from where
// the map stood (next()).
class Windows : public Mapped {
 public:
  Windows(int fd, long long size, std::size_t blocksize, bool threads, ByteSource& source)
      : Mapped(fd, size, blocksize, source), threads_(threads) {}

  ~Windows() override {
    ahead_.reset();
    if (old_) unmapview(old_, oldlen_);
    if (map_) unmapview(map_, len_);
  }

  Fill fill(long long at, std::string_view unread, Span& span) override {
    long long off = 0;
    if (const Fill r = start(at, unread, off); r != more) return r;
    // Not in a process that may use one CPU only, where the two would
    // take turns.
    if (!ahead_ && threads_ && size_ > aheadfrom * static_cast<long long>(block_) && manycpus())
      ahead_ = std::make_unique<MapAhead>(fd_);
    const std::size_t len = static_cast<std::size_t>(std::min(size_ - off, static_cast<long long>(block_)));
    // The window before the last goes, so that never more than two are
    // resident besides one mapped ahead; the last stays for what still
    // works on its bytes.
    const char* drop = old_;
    const std::size_t droplen = oldlen_;
    old_ = map_;
    oldlen_ = len_;
    map_ = nullptr;
    const char* m = ahead_ ? ahead_->take(off, len) : nullptr;
    if (m) {
      ++mappedahead_;  // and the window before the last goes with the thread's next job
    } else {
      if (drop) unmapview(drop, droplen);
      drop = nullptr;
      if (!(m = mapview(fd_, off, len))) return giveup;  // the windows stay mapped to the feed's end
    }
    map_ = m;
    len_ = len;
    span = {m, len, off};
    if (ahead_) askahead(drop, droplen, off);
    return more;
  }

  std::size_t mappedahead() const override { return mappedahead_; }

  std::unique_ptr<Feed> next(long long at, std::size_t unread) override {
    if (!seekto(fd_, at + static_cast<long long>(unread))) return nullptr;
    return bufferedfeed(source_, 0);
  }

 private:
  // The next window is guessed when a window is taken: a reader's caller
  // fills when it has dealt with every whole line at hand (Reader::next
  // takes a line in pieces only when it is longer than the window), so the
  // fill will carry over what follows the window's last line feed and map
  // the window from the page that holds its first byte. A line longer than
  // the last `lookback` bytes is taken as carrying nothing over, rightly
  // only where it is longer than the window. A fill takes the window
  // mapped ahead only if it is the very one it would map itself: the
  // windows are the same either way.
  void askahead(const char* drop, std::size_t droplen, long long off) {
    const long long windowend = off + static_cast<long long>(len_);
    const std::size_t near = std::min(len_, lookback);
    const std::string_view tail(map_ + len_ - near, near);
    const std::size_t lf = tail.rfind('\n');
    const long long carried = lf == std::string_view::npos ? 0 : static_cast<long long>(near - lf - 1);
    const long long next = (windowend - carried) / page() * page();
    std::size_t len = 0;
    // Nothing to guess past the end of the file as it was: a file that
    // grows is followed by the fill itself.
    if (windowend < size_ && next > off)
      len = static_cast<std::size_t>(std::min(size_ - next, static_cast<long long>(block_)));
    ahead_->ask(drop, droplen, next, len);
  }

  const bool threads_;
  const char* map_ = nullptr;       // the window the last fill gave
  std::size_t len_ = 0;
  const char* old_ = nullptr;       // the window before it, still mapped
  std::size_t oldlen_ = 0;
  std::unique_ptr<MapAhead> ahead_;
  std::size_t mappedahead_ = 0;
};

// The file mapped whole: its pages come in as the scan first touches them,
// with no thread and no call of the system but the one that lets pages go,
// where mapping and taking down each window costs the thread that does it
// more than the scan costs (measured: see BENCHMARKS.md, "Windows mapped and
// taken down"). Each fill lets go of the pages before the
// window of the fill before, which stays for what still works on its
// bytes. The kernel puts a large folio of the page cache in place whole,
// so what stays resident is the two windows and the rest of the folio the
// last ends in. Past the end of a file that has grown since it was mapped,
// the windows take over (next()).
class Whole : public Mapped {
 public:
  Whole(int fd, const char* whole, long long size, std::size_t blocksize, ByteSource& source)
      : Mapped(fd, size, blocksize, source), whole_(whole), len_(size) {}

  ~Whole() override { unmapview(whole_, static_cast<std::size_t>(len_)); }

  Fill fill(long long at, std::string_view unread, Span& span) override {
    long long off = 0;
    if (const Fill r = start(at, unread, off); r != more) return r;
    if (off + static_cast<long long>(block_) > len_ && size_ > len_) return giveup;
    if (last_ > letgo_) {
      dropview(whole_ + letgo_, static_cast<std::size_t>(last_ - letgo_));
      letgo_ = last_;
    }
    last_ = off;
    span = {whole_ + off, static_cast<std::size_t>(std::min(len_, off + static_cast<long long>(block_)) - off), off};
    return more;
  }

  std::unique_ptr<Feed> next(long long, std::size_t) override {
    return std::make_unique<Windows>(fd_, size_, block_, false, source_);
  }

 private:
  const char* const whole_;
  const long long len_;    // of the map
  long long last_ = 0;     // where the window of the last fill starts
  long long letgo_ = 0;    // the pages before this have been let go
};

}  // namespace

std::unique_ptr<Feed> mappedfeed(int fd, long long size, Way way, std::size_t blocksize, bool threads,
                                 ByteSource& source) {
  if (way == Way::buffered || size <= 0 || pagesize() == 0) return nullptr;
  if (way == Way::whole && sizeof(void*) >= 8) {
    if (const char* whole = mapfile(fd, static_cast<std::size_t>(size)))
      return std::make_unique<Whole>(fd, whole, size, blocksize, source);
  }
  return std::make_unique<Windows>(fd, size, blocksize, threads, source);
}
