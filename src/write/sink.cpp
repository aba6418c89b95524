#include "write/sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "crc.h"
#include "helperthread.h"
#include "lineends.h"
#include "platform/platform.h"

// The extract's bytes go out through a thread of their own, which writes
// them while the scan goes on reading: the two share the work of a large
// extract. The hand-off rules, the only ones:
// - There are `blocks` blocks, handed on in turn through a Handoff: a block
//   is the caller's until it publishes it, the thread's until the thread
//   says it is done with it, so what one side wrote into a block is there
//   for the other when it sees it.
// - The caller copies what it puts into the block it fills, in order, and
//   hands it on when it has no room left (or at flush()); it waits only
//   when the next block is still the thread's. The thread takes the blocks
//   in the same turn, writes each whole and gives it back.
// - The thread starts only once `threadfrom` bytes are written: the blocks
//   of a small extract are written by the caller itself, as they fill and
//   at flush(), with no thread at all. Until then the caller fills one
//   block of `firstsize`, which stays in the cache between its writes and
//   costs a small run few page faults; blocks made later are `blocksize`.
// - The first failed write is kept (its errno) and ends the writing: every
//   later put fails, so a write error stops the scan at its next write.
//   The thread sets it only before it gives a block back; the caller reads
//   it once every block is back (flush()), or asks `failed_`.
// - A CRC of what is written is taken from the copy in the block, never
//   from the bytes it was copied from: it is the CRC of exactly what goes
//   to the file, even when a mapped source changes while it is read.
namespace {

constexpr std::size_t blocksize = 256 * 1024;
constexpr std::size_t threadfrom = 1 << 20;
constexpr std::size_t firstsize = 64 * 1024;

// Where the descriptor's bytes will land, when a write at an offset can
// land there too: not at all for a pipe or a terminal, which cannot seek,
// nor for a descriptor open for appending, where every write goes to the
// end, one at an offset too.
Offset startoffset(int fd) {
  return appends(fd) ? -1 : position(fd);
}

}  // namespace

Sink::Sink(int fd) : fd_(fd), start_(startoffset(fd)) {}

Sink::Sink() : fd_(-1), start_(0), counting_(true) {}

bool patchable(int fd) {
  return startoffset(fd) >= 0;
}

void Sink::overlay(std::uint64_t at, std::string_view bytes) {
  over_ = bytes;
  overat_ = at;
  overend_ = at + bytes.size();
}

void Sink::overlaid(char* to, std::uint64_t at, std::size_t n) const {
  const std::uint64_t from = std::max(at, overat_);
  const std::uint64_t end = std::min(at + n, overend_);
  if (from < end)
    std::memcpy(to + static_cast<std::size_t>(from - at), over_.data() + static_cast<std::size_t>(from - overat_),
                static_cast<std::size_t>(end - from));
}

Sink::~Sink() {
  if (fd_ >= 0) close();
  stop();
}

void Sink::stop() {
  if (!thread_.joinable()) return;
  // The thread is idle once every block is back: only then is stop_ set.
  handoff_.waitdone();
  stop_ = true;
  handoff_.publish();
  thread_.join();
}

bool Sink::put(std::string_view bytes, std::uint16_t* runcrc) {
  if (!runcrc) return add(bytes, &crc_);
  // One CRC of the run serves both: CRC-16 is linear, so the CRC of the
  // extract so far followed by the run follows from the two and the run's
  // length.
  *runcrc = 0;
  const bool ok = add(bytes, runcrc);
  crc_ = crc16combine(crc_, *runcrc, bytes.size());
  return ok;
}

bool Sink::add(std::string_view bytes, std::uint16_t* crcstate) {
  if (counting_) {
    // The bytes it would write, the overlay's among them.
    std::string copy;
    if (count_ < overend_ && count_ + bytes.size() > overat_) {
      copy = bytes;
      overlaid(copy.data(), count_, copy.size());
      bytes = copy;
    }
    count_ += bytes.size();
    if (crcstate) *crcstate = updcrc(*crcstate, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return true;
  }
  if (failed_.load(std::memory_order_relaxed)) return false;
  std::uint64_t at = count_;
  count_ += bytes.size();
  while (!bytes.empty()) {
    if (block_[filling_].data && block_[filling_].len == block_[filling_].size && !handon()) return false;
    Block& b = block_[filling_];
    // A block is made when first needed: a small extract takes one.
    if (!b.data) {
      b.size = thread_.joinable() ? blocksize : firstsize;
      b.data.reset(new char[b.size]);
    }
    const std::size_t n = std::min(bytes.size(), b.size - b.len);
    char* const to = b.data.get() + b.len;
    std::memcpy(to, bytes.data(), n);
    if (at < overend_) overlaid(to, at, n);
    at += n;
    if (crcstate) *crcstate = updcrc(*crcstate, reinterpret_cast<const unsigned char*>(to), n);
    b.len += n;
    bytes.remove_prefix(n);
  }
  return !failed_.load(std::memory_order_relaxed);
}

bool Sink::flush() {
  if (counting_) return true;
  if (!thread_.joinable()) {
    // Never more than one block: written here.
    Block& b = block_[filling_];
    if (!failed_) fail(writeall(b));
    b.len = 0;
    if (error_) errno = error_;
    return error_ == 0;
  }
  if (block_[filling_].len > 0) {
    handoff_.publish();
    filling_ = (filling_ + 1) % blocks;
  }
  handoff_.waitdone();
  if (error_) errno = error_;
  return error_ == 0;
}

bool Sink::patch(Offset at, std::string_view bytes) {
  if (counting_) return true;
  if (start_ < 0 || at < start_) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    const long n = writeat(fd_, bytes.data() + done, bytes.size() - done, at + static_cast<Offset>(done));
    if (n < 0 && errno == ESPIPE) return false;
    if (n <= 0) {
      patcherror_ = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Sink::close() {
  const bool flushed = flush();
  stop();
  const int fd = fd_;
  fd_ = -1;
  const bool closed = counting_ || closefile(fd);
  if (!closed) closeerror_ = errno ? errno : EIO;
  if (patcherror_) errno = patcherror_;
  return flushed && closed && patcherror_ == 0;
}

Sink::Failure Sink::failure() const {
  if (error_) return {"write", error_};
  if (patcherror_) return {"write", patcherror_};
  if (closeerror_) return {"close", closeerror_};
  return {};
}

bool Sink::handon() {
  if (!thread_.joinable()) {
    // The first blocks of an extract are written here: a thread pays for
    // itself only on a large one.
    if (written_ < threadfrom) {
      Block& b = block_[filling_];
      fail(writeall(b));
      written_ += b.len;
      b.len = 0;
      return error_ == 0;
    }
    thread_ = startapart([this] { run(); });
  }
  handoff_.publish();
  filling_ = (filling_ + 1) % blocks;
  // The next block is free once no more than the others are out.
  handoff_.waitdone(blocks - 1);
  return !failed_.load(std::memory_order_relaxed);
}

int Sink::writeall(const Block& b) const {
  return ::writeall(fd_, b.data.get(), b.len);
}

void Sink::fail(int error) {
  if (error == 0 || error_ != 0) return;
  error_ = error;
  failed_ = true;
}

void Sink::run() {
  for (std::uint32_t seen = 0;;) {
    const std::uint32_t made = handoff_.waitjobs(seen);
    if (stop_) return;
    for (; seen != made; ++seen) {
      Block& b = block_[seen % blocks];
      // After a failure nothing more is written, but blocks are still
      // given back so that the caller never waits for them.
      if (!failed_.load(std::memory_order_relaxed)) fail(writeall(b));
      // The caller's small first block comes back full size: every block
      // of the hand-off then holds as much.
      if (b.size < blocksize) {
        b.data.reset(new char[blocksize]);
        b.size = blocksize;
      }
      b.len = 0;
      handoff_.done(seen + 1);
    }
  }
}

void lf_to_crlf(std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\r' || s[i] == '\n') {
      out += "\r\n";
      while (i < s.size() && (s[i] == '\r' || s[i] == '\n')) ++i;
    } else {
      out += s[i++];
    }
  }
  s.swap(out);
}

int myfputs(std::string_view s, Sink& out) {
  if (s.empty()) return 0;
  if (!out.raw(s)) return -1;
  return static_cast<unsigned char>(s.back());
}

int cfputs(std::string_view s, Sink& out) {
  std::string copy(s);
  lf_to_crlf(copy);
  if (copy.empty()) return 0;
  if (!out.put(copy)) return -1;
  return static_cast<unsigned char>(copy.back());
}

int cfputline(std::string_view line, Sink& out) {
  // Most lines of a distributed nodelist already end in CR LF: one write.
  if (verbatim(line)) return out.put(line) ? '\n' : -1;
  LinePieces piece([&out](std::string_view bytes) { return out.put(bytes); });
  const bool first = piece.put(line);
  return piece.end() && first ? '\n' : -1;
}
