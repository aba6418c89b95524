// Where a Reader's bytes come from, and how they are brought in: read into
// buffers, or seen through a memory map of the file, a window at a time or
// whole. One feed is chosen when the source is opened (choice); the reader
// changes it only where the feed itself can go no further its way.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "status.h"

struct ByteSource;

// A stretch of the source that a feed hands out: size bytes at data, the
// first of them at offset in the source.
struct Span {
  const char* data = "";
  std::size_t size = 0;
  long long offset = 0;
};

class Feed {
 public:
  enum Fill {
    more,    // span holds the unread bytes and more behind them
    full,    // no room for more: the span is as it was
    end,     // the end of the source: nothing was added
    error,   // a read failed (failure() says how)
    giveup,  // the feed can go no further its way: next() takes over
  };

  virtual ~Feed() = default;

  // Brings in more of the source after the unread bytes at hand, the
  // first of which lies at offset `at`: span is set to a stretch that
  // starts with them (they are where the last fill put them, or, for a
  // feed that takes over, where the one before put them). The bytes of the
  // span before stay where they are until the fill after this one, if
  // keeps() said so, else until this one.
  virtual Fill fill(long long at, std::string_view unread, Span& span) = 0;

  // Whether the next fill keeps the span before it where it is.
  virtual bool keeps() const = 0;

  // How many unread bytes a fill always makes room for; reserve(n) makes
  // that at least n from the next fill on.
  virtual std::size_t capacity() const = 0;
  virtual void reserve(std::size_t n) = 0;

  // Whether the bytes come from a memory map (a file that shrinks under
  // it raises SIGBUS).
  virtual bool mapped() const = 0;
  // Whether they come as fast as memory is copied (see ByteSource::quick).
  virtual bool quick() const = 0;
  // After a fill that gave error: the status the run ends with for it.
  virtual Status failure() const = 0;

  // After a fill that gave giveup: the feed that goes on after the
  // `unread` bytes at offset at, or null when none can (the reader then
  // fails as on a read error).
  virtual std::unique_ptr<Feed> next(long long at, std::size_t unread) = 0;

  // How many fills so far took a window mapped ahead; for tests.
  virtual std::size_t mappedahead() const { return 0; }
};

// The ways of bringing a file in.
enum class Way {
  buffered,  // read into two buffers by turns
  windows,   // mapped a window at a time, the next mapped ahead by a thread
  whole,     // mapped whole; each fill lets go of the pages read before
};

// What a run will do with its source, which decides the way.
enum class Use {
  cut,    // a cut of the list, shown line by line or not
  stage,  // the old list a nodediff is applied to
};

// How a reader brings a file in, and whether it and those behind it (the
// source CRC's thread) may use helper threads.
struct Choice {
  Way way;
  bool threads;
  std::size_t blocksize;  // of the buffer or the window; 0 what suits the way
};

// The choice for a file of size bytes read for use (size -1: one that no
// map can show), made in this one place; the reasons, from measurements,
// are in feed.cpp. SEGRAKER_FEED (buffered, windows or whole) and
// SEGRAKER_THREADS=0 in the environment override it, for measuring and
// testing the ways against each other: the bytes are the same either way.
Choice choice(Use use, long long size);

// A buffered feed over source, which must outlive it; blocksize 0 picks
// what suits it.
std::unique_ptr<Feed> bufferedfeed(ByteSource& source, std::size_t blocksize);

// A feed that maps the regular file fd, of size bytes, from offset 0, the
// windowed or the whole way; null when that cannot be (a way of buffered,
// a system without maps). source reads the same file, for a map that
// fails part way. threads says whether a window may be mapped ahead.
std::unique_ptr<Feed> mappedfeed(int fd, long long size, Way way, std::size_t blocksize, bool threads,
                                 ByteSource& source);
