#include "read/feed.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/platform.h"
#include "read/reader.h"

// The choice of way, made here and nowhere else. Measured on 1 GiB lists
// of the benchmark's three shapes (bench/mknodelist.py: a Host line every
// 6.5 KB; one every 1.3 KB as in a distributed list; one every 2.5 KB of
// 13 million short lines), medians of two runs of alternating rounds (5
// and 11), seconds, the source's CRC on a thread of its own behind the
// scan; a: one net from the middle, -q; b: every zone, -q; c: run a with
// the display on:
//
//              bench                real                 dense
//              a     b     c        a     b     c        a     b     c
//   buffered   .10   .32   .18      .16   .24   .25      .13   .37   .20
//              .18   .40   .23      .17   .27   .35      .18   .40   .30
//   windows    .20   .37   .16      .17   .27   .24      .16   .34   .18
//              .20   .42   .19      .21   .30   .29      .20   .41   .23
//   whole      .14   .33   .17      .13   .24   .20      .13   .38   .17
//              .15   .38   .18      .18   .26   .30      .15   .41   .26
//
// A cut of a large file is mapped whole: no way is slower on any shape
// than the file mapped whole, whether the run passes over the list (a),
// copies it (b) or shows it (c), and the windows lose a fifth to a third
// on run a, where their mapping and taking down is most of the cost.
// Buffered reads come close on run a and b, and the display (c) is slower
// by a fifth. A file of no more than `wholefrom` windows is read by
// windows: mapping it whole is no faster, and its one window needs no
// thread. A 32-bit system has no room to map a large file whole: windows.
// The old list of a nodediff is copied out of each window at once, and
// nothing reads a window behind it: small windows serve as well as large
// ones and the three resident at a time take a quarter of the memory;
// mapped whole, the kernel puts the page cache's folios in place whole, up
// to 2 MiB beyond so small a window (a run with -u took 1.1 MiB more).
// (So its windows are of `stagewindow` bytes.) Helper threads only where the process may use more than one CPU: on one
// the two sides would take turns.
Choice choice(Use use, long long size) {
  constexpr long long wholefrom = 8 * 1024 * 1024;
  constexpr std::size_t stagewindow = 512 * 1024;
  Choice c{Way::windows, manycpus(), use == Use::stage ? stagewindow : 0};
  if (size < 0) c.way = Way::buffered;
  else if (use == Use::cut && size > wholefrom && sizeof(void*) >= 8) c.way = Way::whole;
  if (const char* f = std::getenv("SEGRAKER_FEED")) {
    const std::string_view way(f);
    if (way == "buffered") c.way = Way::buffered;
    if (way == "windows") c.way = Way::windows;
    if (way == "whole") c.way = Way::whole;
  }
  if (const char* t = std::getenv("SEGRAKER_THREADS"); t && std::string_view(t) == "0") c.threads = false;
  return c;
}

namespace {

constexpr std::size_t buffersize = 256 * 1024;

// Reads into one buffer while the other still holds what the fill before
// gave: the thread counting the source's CRC behind the scan need not be
// caught up at every fill, as it need not be over a mapped window.
class Buffered : public Feed {
 public:
  Buffered(ByteSource& source, std::size_t blocksize)
      : source_(source), want_(blocksize ? blocksize : buffersize) {}

  Fill fill(long long at, std::string_view unread, Span& span) override {
    const std::size_t n = unread.size();
    if (!buf_ || size_ < want_) {
      // The first buffer, or one made larger by reserve(), starts a new
      // pair: the span before goes at this fill (keeps() said so).
      std::unique_ptr<char[]> bigger(new char[want_]);
      if (n) std::memcpy(bigger.get(), unread.data(), n);
      buf_ = std::move(bigger);
      size_ = want_;
      spare_.reset();
      sparesize_ = 0;
    } else if (n >= size_) {
      return full;
    } else if (unread.data() != buf_.get()) {
      if (sparesize_ < size_) {
        spare_.reset(new char[size_]);
        sparesize_ = size_;
      }
      if (n) std::memcpy(spare_.get(), unread.data(), n);
      std::swap(buf_, spare_);
      std::swap(size_, sparesize_);
    }
    const long got = source_.read(buf_.get() + n, size_ - n);
    span = {buf_.get(), n, at};
    if (got < 0) return error;
    if (got == 0) return end;
    span.size += static_cast<std::size_t>(got);
    return more;
  }

  bool keeps() const override { return buf_ && size_ >= want_; }
  std::size_t capacity() const override { return want_; }
  void reserve(std::size_t n) override { want_ = std::max(want_, n); }
  bool mapped() const override { return false; }
  bool quick() const override { return source_.quick(); }
  Status failure() const override { return source_.failure(); }
  std::unique_ptr<Feed> next(long long, std::size_t) override { return nullptr; }

 private:
  ByteSource& source_;
  std::size_t want_;              // the size the buffers are to have
  std::unique_ptr<char[]> buf_;   // the one filled last
  std::size_t size_ = 0;
  std::unique_ptr<char[]> spare_; // the one filled before, made when first needed
  std::size_t sparesize_ = 0;
};

}  // namespace

std::unique_ptr<Feed> bufferedfeed(ByteSource& source, std::size_t blocksize) {
  return std::make_unique<Buffered>(source, blocksize);
}
