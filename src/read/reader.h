// The source as a stream of bytes, read into a buffer of fixed size or seen
// through a memory map of the file.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "read/feed.h"
#include "status.h"

class SourceFaultGuard;

// Where a buffered feed gets its bytes: a file descriptor here, and any
// other stream of bytes (a member of an archive, say) the same way.
struct ByteSource {
  virtual ~ByteSource() = default;

  // Reads at most n bytes into buf. Returns how many were read, 0 at the
  // end of the source, -1 on a read error.
  virtual long read(char* buf, std::size_t n) = 0;

  // After a read error: the status the run ends with for it.
  virtual Status failure() const { return Status::read; }

  // Whether the bytes come as fast as memory is copied (from a mapped file,
  // say), not at the pace of a pipe or a decompressor.
  virtual bool quick() const { return false; }
};

// What takes a copy of every byte a reader brings in (the list that -w
// keeps), as it comes: the write side implements it, so that the reader
// knows nothing of where the copy goes.
struct Tap {
  virtual ~Tap() = default;

  // The next bytes of the source, in order; false when they could not be
  // taken (the reader's fill then fails with Status::write). They are
  // dealt with before take returns: nothing of them is held.
  virtual bool take(std::string_view bytes) = 0;
};

// What goes on reading bytes of spans a reader handed out after its caller
// has moved on (the source CRC's thread; a run of lines waiting to go out
// together): it registers with the reader (Reader::Hold), which tells it
// at the start of each fill what it must let go of before the fill may go
// on. Told in the reverse order of registration: what registered later may
// hand bytes on to what registered before it.
struct Holder {
  virtual ~Holder() = default;

  // When letgo returns, nothing may read bytes of a span taken before the
  // fill before this one; with all, of any span taken so far.
  virtual void letgo(bool all) = 0;
};

// A file descriptor as a ByteSource, read from its current offset; it is
// not closed here.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  long read(char* buf, std::size_t n) override;
  bool quick() const override;

 private:
  int fd_;
};

// The unread bytes of a source, handed out as one span.
//
// The one rule for spans: a span taken from buffer() stays valid until the
// next call of fill() (or the reader's end); consume() never moves a byte.
// fill() keeps the unread bytes, though not where they were, and adds more
// behind them. A Holder registered with the reader may go on reading a
// span until the fill after that, when the feed keeps the bytes of the
// fill before (each does, but a buffer made larger); the reader tells it
// which, and fill() waits for it. Nothing else is the caller's to keep.
//
// Memory is fixed: the buffer never grows with the source or its lines. A
// caller that needs n bytes at once asks for reserve(n) first, and consumes
// what it has dealt with before it asks fill() for more.
//
// The feed is chosen once, when the reader is made (see feed.h); a mapped
// one is changed only where it can go no further (a file that grows past
// a map made whole, a window that cannot be mapped), and the reader guards
// its mapped bytes (SourceFaultGuard) for its whole life.
class Reader {
 public:
  enum Fill { more, full, end, error };

  // A descriptor, read from where it stands: a regular file from offset 0
  // the way choice() picks for use, anything else through the buffer.
  // blocksize is the size of the buffer or the window; 0 picks what suits
  // the source.
  explicit Reader(int fd, std::size_t blocksize = 0, Use use = Use::cut);

  // A regular file from offset 0 the given way (a descriptor that cannot
  // be mapped is read through the buffer), with or without helper threads.
  Reader(int fd, std::size_t blocksize, Way way, bool threads = true);

  // A source read through the buffer; it must outlive the reader.
  explicit Reader(ByteSource& source, std::size_t blocksize = 0);

  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The bytes read and not yet consumed.
  std::string_view buffer() const { return {data_ + begin_, end_ - begin_}; }

  // Marks the first n bytes of buffer() as dealt with.
  void consume(std::size_t n) { begin_ += n; }

  // Brings in more of the source: more when bytes were added, full when
  // there is no room for more (never while fewer than capacity() bytes are
  // unread), end at the end of the source, error after a failed read.
  // First tells every Holder what to let go of.
  Fill fill();

  // Passes over what is left of the source, to its end: a copy made as it
  // is read (the tap) is then whole, and an archive has shown whether it
  // is. False when a read fails (failure() says how).
  bool drain();

  // Whether fill() has found the end of the source.
  bool atend() const { return eof_; }

  // How many unread bytes fill() always makes room for. The buffer holds
  // at most a page more.
  std::size_t capacity() const { return feed_->capacity(); }

  // Makes capacity() at least n from the next fill on.
  void reserve(std::size_t n);

  // What next() found at the front of the buffer.
  enum class Next {
    line,   // a line with its line feed (of a line taken in pieces, the last piece)
    piece,  // as much of a longer line as the buffer holds: more of it follows
    last,   // the source's last line, which has no line feed
    end,    // nothing is left
    error,  // a read failed
  };

  // Sets part to the next line at the front of the buffer, whole, or to a
  // piece of it when it is longer than the buffer holds; consumes nothing.
  // Fills as needed.
  Next next(std::string_view& part) {
    for (;;) {
      const std::string_view buf = buffer();
      if (const void* lf = std::memchr(buf.data(), '\n', buf.size())) {
        part = buf.substr(0, static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data()) + 1);
        return Next::line;
      }
      if (buf.size() >= capacity()) {
        part = buf;
        return Next::piece;
      }
      const Fill r = fill();
      if (r == error) return Next::error;
      if (r == end) {
        part = buffer();
        return part.empty() ? Next::end : Next::last;
      }
      if (r == full) {  // not while fewer than capacity() are unread; never loop on it
        part = buffer();
        return Next::piece;
      }
    }
  }

  // After a fill() that gave error: the status the run ends with for it.
  Status failure() const { return tapfailed_ ? Status::write : failure_; }

  // After a fill() that gave error: the errno the failed read left, 0 when
  // the source itself says what went wrong (an archive, a diff) or the
  // file changed under the reader.
  int readerror() const { return error_; }

  // Whether the bytes come from a memory map; for tests.
  bool mapped() const { return feed_->mapped(); }

  // Whether the bytes come as fast as memory is copied (see ByteSource).
  bool quick() const { return feed_->quick(); }

  // Whether a thread that works behind the scan pays for itself: the bytes
  // come quickly and the run may use helper threads.
  bool threads() const { return threads_ && quick(); }

  // From now on every byte of the source, from the first unconsumed one
  // on, is also given to copy as the reader brings it in; false when copy
  // refused them (failure() then says so).
  bool tap(Tap& copy);

  // Registers a Holder for as long as the Hold lives.
  class Hold {
   public:
    Hold(Reader& in, Holder& h);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Reader& in_;
    Holder& h_;
  };

  // How many fills so far took a window that was mapped ahead, while the
  // one before was read (see mapahead.h); for tests and measurements.
  std::size_t mappedahead() const;

 private:
  void choose(int fd, std::size_t blocksize, long long size, Way way);

  FdSource fdsource_;
  std::unique_ptr<Feed> feed_;
  std::vector<std::unique_ptr<Feed>> gaveup_;  // feeds that gave way, kept for what holds their bytes
  std::unique_ptr<SourceFaultGuard> guard_;
  bool threads_ = true;
  std::size_t reserved_ = 0;  // the most any reserve() asked for
  const char* data_ = "";     // the span of the last fill; never null
  long long offset_ = 0;      // of data_[0] in the source
  std::size_t begin_ = 0;     // start of the unread bytes in data_
  std::size_t end_ = 0;       // end of the bytes at hand in data_
  bool eof_ = false;
  Status failure_ = Status::read;
  int error_ = 0;
  std::vector<Holder*> holders_;
  Tap* tap_ = nullptr;        // where the bytes brought in also go
  long long tapped_ = 0;      // offset up to which they have gone
  bool tapfailed_ = false;
};
