#include "writer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "apart.h"
#include "crc.h"

std::uint16_t crc = 0;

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

namespace {

// The extract's bytes on their way to the file through a thread of their
// own, which writes them while the scan goes on reading: the two share the
// work of a large extract. The hand-off rules, the only ones:
// - There are `blocks` blocks. A block is the scan's while it is not full,
//   the thread's while it is; `full` changes only under the mutex, so what
//   one side wrote into a block is there for the other when it sees it.
// - The scan copies what it writes into the block it fills, in order, and
//   marks it full when it has no room left (or at finish()); it waits only
//   when the next block is still the thread's. The thread takes the blocks
//   in the same turn, writes each whole and marks it free again.
// - The thread starts only once `threadfrom` bytes are written: the blocks
//   of a small extract are written by the scan itself, as they fill and at
//   finish(), with no thread at all. Until then the scan fills one block of
//   `firstsize`, which stays in the cache between its writes and costs a
//   small run few page faults; blocks made later are `blocksize`.
// - The first failed write is kept (its errno) and ends the writing: every
//   later put fails, so a write error stops the scan at its next write.
// - A CRC of what is written is taken from the copy in the block, never
//   from the bytes it was copied from: it is the CRC of exactly what goes
//   to the file, even when a mapped source changes while it is read.
class Sink {
 public:
  static constexpr std::size_t blocksize = 256 * 1024;
  static constexpr int blocks = 3;
  static constexpr std::size_t threadfrom = 1 << 20;
  static constexpr std::size_t firstsize = 64 * 1024;

  explicit Sink(int fd) : fd_(fd) {}

  ~Sink() {
    finish();
    if (thread_.joinable()) {
      {
        const std::lock_guard lock(m_);
        stop_ = true;
      }
      cv_.notify_all();
      thread_.join();
    }
  }

  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Copies bytes into the blocks; with crcstate, advances it over the
  // copy. False once a write has failed.
  bool put(std::string_view bytes, std::uint16_t* crcstate) {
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
      if (crcstate) *crcstate = updcrc(*crcstate, reinterpret_cast<const unsigned char*>(to), n);
      b.len += n;
      bytes.remove_prefix(n);
    }
    return !failed_.load(std::memory_order_relaxed);
  }

  // Writes out everything put so far and waits for it; false when a write
  // failed, with errno as that write left it.
  bool finish() {
    if (!thread_.joinable()) {
      // Never more than one block: written here.
      Block& b = block_[filling_];
      if (!failed_) fail(writeall(b));
      b.len = 0;
      if (error_) errno = error_;
      return error_ == 0;
    }
    std::unique_lock lock(m_);
    if (block_[filling_].len > 0) {
      block_[filling_].full = true;
      filling_ = (filling_ + 1) % blocks;
      cv_.notify_all();
    }
    cv_.wait(lock, [this] {
      for (const Block& b : block_)
        if (b.full) return error_ != 0;
      return true;
    });
    if (error_) errno = error_;
    return error_ == 0;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;  // of data
    std::size_t len = 0;
    bool full = false;
  };

  // Passes the full block on and makes the next one the scan's.
  bool handon() {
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
    std::unique_lock lock(m_);
    block_[filling_].full = true;
    filling_ = (filling_ + 1) % blocks;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !block_[filling_].full || error_ != 0; });
    return error_ == 0;
  }

  // Writes the block whole; 0, or the errno of the write that failed.
  int writeall(const Block& b) const {
    for (std::size_t done = 0; done < b.len;) {
      const ssize_t n = write(fd_, b.data.get() + done, b.len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

  void fail(int error) {
    if (error == 0 || error_ != 0) return;
    error_ = error;
    failed_ = true;
  }

  void run() {
    for (int k = 0;; k = (k + 1) % blocks) {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return block_[k].full || stop_; });
      if (!block_[k].full) return;
      const bool write = !failed_;
      lock.unlock();
      // After a failure nothing more is written, but blocks are still
      // given back so that the scan never waits for them.
      const int error = write ? writeall(block_[k]) : 0;
      // The scan's small first block comes back full size: every block
      // of the hand-off then holds as much.
      if (block_[k].size < blocksize) {
        block_[k].data.reset(new char[blocksize]);
        block_[k].size = blocksize;
      }
      lock.lock();
      fail(error);
      block_[k].len = 0;
      block_[k].full = false;
      cv_.notify_all();
    }
  }

  const int fd_;
  Block block_[blocks];
  int filling_ = 0;  // the block the scan fills
  std::size_t written_ = 0;  // by the scan itself, before the thread
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  int error_ = 0;                    // errno of the failed write; under m_ once the thread runs
  std::atomic<bool> failed_{false};  // set with error_, read by put() without the lock
  std::thread thread_;
};

// The hand-off in progress and the stream it writes for, if any. Never
// freed when a run ends by exit: the thread may still hold it.
Sink* sink = nullptr;
std::FILE* sinkstream = nullptr;

// Writes bytes to stream, and with crcstate advances it over what is
// written: every write of the extract comes here.
int emit(std::string_view bytes, std::FILE* stream, std::uint16_t* crcstate) {
  if (stream && stream == sinkstream) return sink->put(bytes, crcstate) ? 0 : -1;
  if (crcstate) *crcstate = updcrc(*crcstate, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (!stream || bytes.empty()) return 0;
  return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() ? 0 : -1;
}

}  // namespace

Handoff::Handoff(std::FILE* stream) {
  if (sink || std::fflush(stream) != 0) return;
  ok_ = true;
  // A stream with no file under it (one in memory) keeps its own way.
  const int fd = fileno(stream);
  if (fd < 0) return;
  sink = new Sink(fd);
  sinkstream = stream;
  mine_ = true;
}

Handoff::~Handoff() {
  finish();
}

bool Handoff::finish() {
  if (!mine_) return ok_;
  mine_ = false;
  ok_ = sink->finish();
  delete sink;
  sink = nullptr;
  sinkstream = nullptr;
  return ok_;
}

int myfputs(std::string_view s, std::FILE* stream) {
  if (s.empty()) return 0;
  if (emit(s, stream, nullptr) == -1) return -1;
  return static_cast<unsigned char>(s.back());
}

int cfputs(std::string_view s, std::FILE* stream) {
  std::string copy(s);
  lf_to_crlf(copy);
  if (copy.empty()) return 0;
  if (emit(copy, stream, &crc) == -1) return -1;
  return static_cast<unsigned char>(copy.back());
}

int cfputrun(std::string_view text, std::FILE* stream, std::uint16_t* runcrc) {
  if (text.empty()) return 0;
  if (!runcrc) return emit(text, stream, &crc) == -1 ? -1 : static_cast<unsigned char>(text.back());
  // One CRC of the run serves both: CRC-16 is linear, so the CRC of the
  // extract so far followed by the run follows from the two and the run's
  // length.
  *runcrc = 0;
  const int written = emit(text, stream, runcrc);
  crc = crc16combine(crc, *runcrc, text.size());
  return written == -1 ? -1 : static_cast<unsigned char>(text.back());
}

int cfputline(std::string_view line, std::FILE* stream) {
  // Most lines of a distributed nodelist already end in CR LF: one write.
  if (verbatim(line)) return cfputrun(line, stream);
  LinePieces piece(PieceWriter{stream, &crc});
  const bool first = piece.put(line);
  return piece.end() && first ? '\n' : -1;
}

bool PieceWriter::operator()(std::string_view bytes) const {
  return emit(bytes, stream, crcstate) == 0;
}
