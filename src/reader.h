// The source as a stream of bytes, read into a buffer of fixed size or seen
// through a memory map of the file.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "status.h"

// Where a buffered reader gets its bytes: a file descriptor here, and any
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
  // taken (the reader's fill then fails with Status::write).
  virtual bool take(std::string_view bytes) = 0;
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
// next call of fill() or reserve() (or the reader's end); consume() never
// moves a byte. fill() keeps the unread bytes, though not where they were,
// and adds more behind them. Most readers keep their bytes one fill longer
// (see keepsone()), for a thread that works behind the scan.
//
// Memory is fixed: the buffer never grows with the source or its lines. A
// caller that needs n bytes at once asks for reserve(n) first, and consumes
// what it has dealt with before it asks fill() for more.
class Reader {
 public:
  enum Fill { more, full, end, error };

  // How a large file is mapped: whole, where there is room for it and the
  // system lets pages of a view go again (the windows are then parts of
  // the one view), or a window at a time, with the next one mapped ahead
  // by a thread (on a 32-bit system, say).
  enum class Layout { whole, windows };

  // A regular file from offset 0 is mapped and read a window at a time:
  // the scan then reads the file's pages where they are, which roughly
  // halves the cost of reading a large nodelist. Any other descriptor,
  // and a file that cannot be mapped, is read through the buffer.
  // blocksize is the size of the buffer or the window; 0 picks what suits
  // the source.
  explicit Reader(int fd, std::size_t blocksize = 0, Layout layout = Layout::whole);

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
  Fill fill();

  // Whether fill() has found the end of the source.
  bool atend() const { return eof_; }

  // How many unread bytes fill() always makes room for. The buffer holds
  // at most a page more.
  std::size_t capacity() const;

  // Makes capacity() at least n from now on.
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
  // Fills as needed, and calls beforefill() before each fill, since the
  // spans taken so far end there.
  template <class BeforeFill>
  Next next(std::string_view& part, BeforeFill&& beforefill) {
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
      beforefill();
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
  Status failure() const {
    return tapfailed_ ? Status::write : source_ ? source_->failure() : Status::read;
  }

  // Whether the bytes come from a memory map (so that a file that shrinks
  // under it raises SIGBUS: see SourceFaultGuard in signals.h).
  bool mapped() const { return mapping_; }

  // Whether the bytes come as fast as memory is copied (see ByteSource).
  bool quick() const { return mapping_ || (source_ && source_->quick()); }

  // From now on every byte of the source, from the first unconsumed one
  // on, is also given to copy as the reader brings it in; false when copy
  // refused them (failure() then says so).
  bool tap(Tap& copy);

  // True when a span taken from buffer() stays valid past the next fill(),
  // until the one after it: the window before is kept mapped then, and a
  // buffered reader fills its two buffers by turns. Not once a file is
  // mapped whole: each fill lets go of the pages before its window.
  bool keepsone() const { return !whole_; }

  // How many fills so far took a window that was mapped ahead, while the
  // one before was read (see reader.cpp); for tests and measurements.
  std::size_t mappedahead() const { return mappedahead_; }

 private:
  struct Ahead;

  Fill remap();
  Fill refill();
  void unmap();
  void release(const char* view, std::size_t len);
  Fill tapnew();
  bool tobuffered(long long offset);
  const char* takeahead(long long off, std::size_t len);
  void askahead(const char* drop, std::size_t droplen);

  FdSource fdsource_;
  ByteSource* source_ = nullptr;  // what the buffer is filled from
  int fd_ = -1;
  std::size_t blocksize_;         // size of the buffer or the window
  std::unique_ptr<char[]> buf_;   // the buffer, when the source is not mapped
  std::size_t bufsize_ = 0;
  std::unique_ptr<char[]> spare_; // the buffer of the fill before, made when first needed
  std::size_t sparesize_ = 0;
  const char* data_ = "";         // the buffer or the mapped window; never null
  std::size_t begin_ = 0;         // start of the unread bytes in data_
  std::size_t end_ = 0;           // end of the bytes at hand in data_
  bool eof_ = false;

  bool mapping_ = false;
  Layout layout_ = Layout::whole;
  bool triedwhole_ = false;
  const char* whole_ = nullptr;   // the file mapped whole, the windows parts of it
  std::size_t wholelen_ = 0;
  long long letgo_ = 0;           // file offset up to which its pages have been let go
  const char* map_ = nullptr;     // the mapped window
  std::size_t maplen_ = 0;
  const char* oldmap_ = nullptr;  // the window before, still mapped
  std::size_t oldlen_ = 0;
  long long mapoff_ = 0;          // file offset of the window
  long long filesize_ = 0;
  std::unique_ptr<Ahead> ahead_;  // maps the next window, for a large file
  std::size_t mappedahead_ = 0;
  Tap* tap_ = nullptr;            // where the bytes brought in also go
  long long tapped_ = 0;          // mapped: file offset up to which they are
  std::size_t tapskip_ = 0;       // bytes to come that a tap has had already
  bool tapfailed_ = false;
};
