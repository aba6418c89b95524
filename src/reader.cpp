#include "reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "apart.h"
#include "platform.h"

namespace {

long long page() {
  return static_cast<long long>(pagesize());
}

// A window maps without copying, so it may be large; a read buffer is best
// kept small enough for the cache. With the window after mapped ahead, three
// windows are resident at a time: 1 MiB ones keep that under the two of
// 2 MiB that were before, and ran as fast.
constexpr std::size_t windowsize = 1024 * 1024;
constexpr std::size_t buffersize = 256 * 1024;
constexpr std::size_t leastsize = 16;

// How far back from a window's end a line feed is looked for, to guess
// where the next window starts.
constexpr std::size_t lookback = 64 * 1024;

// Only a file of more windows than this has its windows mapped ahead, or
// is mapped whole: on a small one the thread would cost more than it
// saves, and a mapping of the whole file is no faster.
constexpr long long aheadfrom = 8;

}  // namespace

// Mapping a window and taking it down again cost the scan of a large file
// about a third of its time (a quarter of a million pages per GiB are put
// into the page table and taken out again), so a thread of its own maps
// the next window while the scan reads this one. The hand-off rules, the
// only ones:
// - The thread has one job at a time: unmap `drop`, the window before the
//   last (nothing reads it any more), then map `len` bytes of the file at
//   `off`, populated, into `map` (null when that fails or len is 0).
// - The scan writes a job only while the thread is idle (done == asked),
//   then moves `asked` on (release); the thread reads the job after it sees
//   that (acquire), writes `map` and then moves `done` on (release); the
//   scan reads `map` only after it sees that. So the fields need no lock.
// - The next window is guessed when a window is taken: a reader's caller
//   fills when it has dealt with every whole line at hand (Reader::next
//   takes a line in pieces only when it is longer than the window), so the
//   fill will carry over what follows the window's last line feed and map
//   the window from the page that holds its first byte. A line longer than
//   the last `lookback` bytes is taken as carrying nothing over, rightly
//   only where it is longer than the window. A fill takes the window mapped ahead only if it is that very
//   window, the one it would map itself; otherwise that one is unmapped and
//   the window is mapped there and then, as without the thread. The
//   windows are the same either way.
// - The thread never touches a mapped byte: populating a window of a file
//   that has shrunk maps what there is and raises no SIGBUS; the scan
//   meets the missing pages as before (SourceFaultGuard).
// - Not in a process that may use one CPU only, where the two would take
//   turns, nor for a file of no more than `aheadfrom` windows.
struct Reader::Ahead {
  explicit Ahead(int fd) : fd(fd), thread(startapart([this] { run(); })) {}

  ~Ahead() {
    wait();
    if (map) unmapview(map, len);
    stop = true;
    ask();
    thread.join();
  }

  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // Waits until the thread has done its job.
  void wait() {
    const std::uint32_t a = asked.load(std::memory_order_relaxed);
    for (std::uint32_t d = done.load(std::memory_order_acquire); d != a; d = done.load(std::memory_order_acquire))
      waitchange(done, d);
  }

  void ask() {
    asked.fetch_add(1, std::memory_order_release);
    wakeone(asked);
  }

  const int fd;
  const char* drop = nullptr;
  std::size_t droplen = 0;
  long long off = 0;
  std::size_t len = 0;
  const char* map = nullptr;
  bool stop = false;
  std::atomic<std::uint32_t> asked{0};
  std::atomic<std::uint32_t> done{0};
  std::thread thread;  // last: it starts once the rest is there

 private:
  void run() {
    for (std::uint32_t seen = 0;;) {
      waitchange(asked, seen);
      seen = asked.load(std::memory_order_acquire);
      if (stop) return;
      if (drop) unmapview(drop, droplen);
      map = len > 0 ? mapview(fd, off, len) : nullptr;
      done.store(seen, std::memory_order_release);
      wakeone(done);
    }
  }
};

long FdSource::read(char* buf, std::size_t n) {
  return readfrom(fd_, buf, n);
}

bool FdSource::quick() const {
  FileInfo info;
  return descinfo(fd_, info) && info.kind == FileInfo::regular;
}

Reader::Reader(int fd, std::size_t blocksize, Layout layout)
    : fdsource_(fd), fd_(fd), blocksize_(blocksize), layout_(layout) {
  FileInfo info;
  mapping_ = descinfo(fd, info) && info.kind == FileInfo::regular && info.size > 0 && pagesize() > 0 &&
             position(fd) == 0;
  if (mapping_) {
    filesize_ = info.size;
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
  return mapping_ ? blocksize_ - pagesize() : blocksize_;
}

void Reader::reserve(std::size_t n) {
  if (mapping_) {
    const std::size_t page = pagesize();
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
    spare_.reset();
    sparesize_ = 0;
  }
}

Reader::Fill Reader::fill() {
  if (eof_) return end;
  return mapping_ ? remap() : refill();
}

void Reader::unmap() {
  ahead_.reset();
  release(oldmap_, oldlen_);
  release(map_, maplen_);
  map_ = oldmap_ = nullptr;
  if (whole_) unmapview(whole_, wholelen_);
  whole_ = nullptr;
}

void Reader::release(const char* view, std::size_t len) {
  // A part of the whole file is let go with it, at the end.
  const auto at = reinterpret_cast<std::uintptr_t>(view), from = reinterpret_cast<std::uintptr_t>(whole_);
  if (view && !(whole_ && at >= from && at - from < wholelen_)) unmapview(view, len);
}

bool Reader::tobuffered(long long offset) {
  // Some files cannot be mapped (FUSE, /sys and some devices refuse with
  // ENODEV): they are read as any stream is, from where the map stood.
  // A tap has had the bytes up to the end of the last window already.
  if (tap_) tapskip_ = static_cast<std::size_t>(std::max(0LL, tapped_ - offset));
  mapping_ = false;
  source_ = &fdsource_;
  begin_ = end_ = 0;
  data_ = "";
  return seekto(fd_, offset);
}

Reader::Fill Reader::remap() {
  const long long page = ::page();
  const long long at = mapoff_ + static_cast<long long>(begin_);  // file offset of the unread bytes
  const long long unread = static_cast<long long>(end_ - begin_);
  const long long off = at / page * page;
  if (off + static_cast<long long>(blocksize_) <= at + unread) return full;
  if (at + unread >= filesize_) {
    // A file that grew since it was opened is read on to its new end.
    FileInfo info;
    if (!descinfo(fd_, info) || info.size <= filesize_) {
      eof_ = true;
      return end;
    }
    filesize_ = info.size;
  }
  const bool large = filesize_ > aheadfrom * static_cast<long long>(blocksize_);
  if (!triedwhole_) {
    triedwhole_ = true;
    if (layout_ == Layout::whole && large && sizeof(void*) >= 8) {
      whole_ = mapfile(fd_, static_cast<std::size_t>(filesize_));
      if (whole_) wholelen_ = static_cast<std::size_t>(filesize_);
    }
  }
  const long long wholeend = static_cast<long long>(wholelen_);
  if (whole_ && (off + static_cast<long long>(blocksize_) <= wholeend || filesize_ == wholeend)) {
    // The file's pages come in as the scan first touches them: no thread
    // and no call of the system but the one that lets pages go, where
    // mapping and taking down each window (as below) took the thread that
    // did it more time than the scan took. Each fill lets go of the pages
    // before its window: the scan has fenced the CRC's thread (keepsone()
    // is false), so nothing reads them. The kernel puts a large folio of
    // the page cache in place whole, so what stays resident is the window
    // and the rest of the folio it ends in.
    const long long end = std::min(wholeend, off + static_cast<long long>(blocksize_));
    if (off > letgo_) {
      dropview(whole_ + letgo_, static_cast<std::size_t>(off - letgo_));
      letgo_ = off;
    }
    map_ = whole_ + off;
    maplen_ = static_cast<std::size_t>(end - off);
    mapoff_ = off;
    data_ = map_;
    begin_ = static_cast<std::size_t>(at - off);
    end_ = maplen_;
    return tapnew();
  }
  // Past the end of a file mapped whole (it has grown) the windows are
  // mapped one by one, by the scan.
  if (!ahead_ && !whole_ && large && manycpus()) ahead_ = std::make_unique<Ahead>(fd_);
  std::size_t len = blocksize_;
  if (off + static_cast<long long>(len) > filesize_) len = static_cast<std::size_t>(filesize_ - off);
  // The window before the last goes, so that never more than two are
  // resident besides one mapped ahead; the last stays for what still works
  // on its bytes.
  const char* drop = oldmap_;
  const std::size_t droplen = oldlen_;
  oldmap_ = map_;
  oldlen_ = maplen_;
  map_ = nullptr;
  data_ = "";
  const char* m = ahead_ ? takeahead(off, len) : nullptr;
  if (m) {
    ++mappedahead_;  // and the window before the last goes with the thread's next job
  } else {
    release(drop, droplen);
    drop = nullptr;
    m = mapview(fd_, off, len);
    if (!m) {
      // The windows stay mapped to the end, for the same reason.
      if (!tobuffered(at)) return error;
      return refill();
    }
  }
  map_ = m;
  maplen_ = len;
  mapoff_ = off;
  data_ = m;
  begin_ = static_cast<std::size_t>(at - off);
  end_ = len;
  if (ahead_) askahead(drop, droplen);
  return tapnew();
}

Reader::Fill Reader::tapnew() {
  // Windows overlap by what was unread: only what is new goes to a tap.
  const long long windowend = mapoff_ + static_cast<long long>(maplen_);
  if (tap_ && windowend > tapped_) {
    const std::size_t from = static_cast<std::size_t>(std::max(0LL, tapped_ - mapoff_));
    if (!tap_->take(std::string_view(data_ + from, maplen_ - from))) {
      tapfailed_ = true;
      return error;
    }
    tapped_ = windowend;
  }
  return more;
}

const char* Reader::takeahead(long long off, std::size_t len) {
  Ahead& a = *ahead_;
  a.wait();
  const char* const m = a.map;
  a.map = nullptr;
  if (m && (a.off != off || a.len != len)) {
    unmapview(m, a.len);
    return nullptr;
  }
  return m;
}

void Reader::askahead(const char* drop, std::size_t droplen) {
  Ahead& a = *ahead_;
  const long long page = ::page();
  const long long windowend = mapoff_ + static_cast<long long>(maplen_);
  // What follows the last line feed, if there is one near the end.
  const std::size_t near = std::min(maplen_, lookback);
  const std::string_view tail(data_ + maplen_ - near, near);
  const std::size_t lf = tail.rfind('\n');
  const long long carried = lf == std::string_view::npos ? 0 : static_cast<long long>(near - lf - 1);
  const long long next = (windowend - carried) / page * page;
  a.drop = drop;
  a.droplen = droplen;
  a.off = next;
  a.len = 0;
  // Nothing to guess past the end of the file as it was: a file that grows
  // is followed by the fill itself.
  if (windowend < filesize_ && next > mapoff_)
    a.len = static_cast<std::size_t>(std::min(filesize_ - next, static_cast<long long>(blocksize_)));
  a.ask();
}

Reader::Fill Reader::refill() {
  if (!buf_) {
    buf_.reset(new char[blocksize_]);
    bufsize_ = blocksize_;
    data_ = buf_.get();
  }
  if (end_ - begin_ >= bufsize_) return full;
  // The unread bytes go to the front of the other buffer, and room behind
  // them is read into: what this one holds stays where it is until the
  // fill after this, as a mapped window does, so that the thread counting
  // the source's CRC behind the scan need not be caught up at every fill.
  if (begin_ > 0) {
    if (sparesize_ < bufsize_) {
      spare_.reset(new char[bufsize_]);
      sparesize_ = bufsize_;
    }
    std::memcpy(spare_.get(), buf_.get() + begin_, end_ - begin_);
    std::swap(buf_, spare_);
    std::swap(bufsize_, sparesize_);
    data_ = buf_.get();
    end_ -= begin_;
    begin_ = 0;
  }
  const long got = source_->read(buf_.get() + end_, bufsize_ - end_);
  if (got < 0) return error;
  if (got == 0) {
    eof_ = true;
    return end;
  }
  if (tap_) {
    const std::size_t skip = std::min(tapskip_, static_cast<std::size_t>(got));
    tapskip_ -= skip;
    if (!tap_->take(std::string_view(buf_.get() + end_ + skip, static_cast<std::size_t>(got) - skip))) {
      tapfailed_ = true;
      return error;
    }
  }
  end_ += static_cast<std::size_t>(got);
  return more;
}

bool Reader::tap(Tap& copy) {
  tap_ = &copy;
  tapped_ = mapoff_ + static_cast<long long>(end_);
  if (copy.take(buffer())) return true;
  tapfailed_ = true;
  return false;
}
