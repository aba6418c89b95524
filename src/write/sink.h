// The extract on its way out. A Sink owns the extract's descriptor, counts
// the bytes written to it, keeps the running CRC-16 of everything after
// line 1 and, for a large extract, writes on a thread of its own while the
// scan reads on. The writers below put text into it with the extract's
// line ends; nothing else writes the extract.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "handoff.h"
#include "platform/platform.h"


class Sink {
 public:
  // Writes to fd, which it owns from now on, from where the descriptor
  // stands.
  explicit Sink(int fd);
  // Writes nowhere: counts the bytes and their CRC, for a pass that only
  // learns what the extract will be. Offsets count from its first byte.
  Sink();
  // Writes out what it holds, as a stream's close would, and closes the
  // descriptor, unless close() has.
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // Bytes outside the CRC (the extract's line 1). False once a write has
  // failed.
  bool raw(std::string_view bytes) { return add(bytes, nullptr); }

  // Bytes counted into the CRC. With runcrc, also sets it to the CRC of
  // these bytes alone (from 0), taken in the same pass, for a caller that
  // needs the CRC of the same bytes elsewhere. False once a write has
  // failed.
  bool put(std::string_view bytes, std::uint16_t* runcrc = nullptr);

  // Starts the CRC afresh: only what is put from now on is counted.
  void startcrc() { crc_ = 0; }
  std::uint16_t crc() const { return crc_; }

  // The bytes put so far.
  std::uint64_t count() const { return count_; }

  // The file offset of the next byte, or -1 when the descriptor has none to
  // give (a pipe or a terminal, or a file open for appending, where every
  // write goes to the end).
  Offset offset() const { return start_ < 0 ? -1 : start_ + static_cast<Offset>(count_); }

  // Writes out everything put so far and waits for it; false when a write
  // failed (errno tells why).
  bool flush();

  // Overwrites bytes already flushed, at offset at. False when the
  // descriptor cannot be written at an offset; a write that fails there
  // shows at close(), as a stream's would.
  bool patch(Offset at, std::string_view bytes);

  // Flushes and closes the descriptor; false when either failed.
  bool close();

  // What failed, for the line that says why: "write" or "close" (null
  // when nothing has) and the errno it left.
  struct Failure {
    const char* verb = nullptr;
    int error = 0;
  };
  Failure failure() const;

  // Puts bytes in place of those that will be put at offset at, counted
  // from the first byte this Sink takes, as they pass: a stream gets them
  // right the first time, without a patch. Before any byte is put.
  void overlay(std::uint64_t at, std::string_view bytes);

  // The hand-off to the thread, for tests: whether it has started.
  bool threaded() const { return thread_.joinable(); }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;  // of data
    std::size_t len = 0;
  };

  bool add(std::string_view bytes, std::uint16_t* crcstate);
  bool handon();
  int writeall(const Block& b) const;
  void fail(int error);
  void run();
  void stop();

  void overlaid(char* to, std::uint64_t at, std::size_t n) const;

  int fd_;
  Offset start_;           // offset of the first byte, -1 when none
  std::uint64_t count_ = 0;  // bytes put, written or not (more than 4 GiB on a 32-bit system too)
  bool counting_ = false;  // writes nowhere
  std::string over_;         // bytes put in place of those at [overat_, overend_)
  std::uint64_t overat_ = 0;
  std::uint64_t overend_ = 0;  // 0 when there is no overlay
  std::uint16_t crc_ = 0;
  int patcherror_ = 0;     // errno of a failed patch, for close()
  int closeerror_ = 0;     // errno of a failed close

  // The hand-off (rules in sink.cpp).
  static constexpr int blocks = 3;
  Block block_[blocks];
  int filling_ = 0;          // the block the caller fills
  std::size_t written_ = 0;  // by the caller itself, before the thread
  Handoff handoff_;          // of whole blocks, in turn
  bool stop_ = false;
  int error_ = 0;                    // errno of the failed write; the thread's once it runs
  std::atomic<bool> failed_{false};  // set with error_, read by add() without the lock
  std::thread thread_;
};

// Whether a Sink on fd can patch its bytes: false for a pipe, a terminal or
// a descriptor open for appending.
bool patchable(int fd);

// Rewrites s in place: every run of CR and/or LF becomes one CR LF.
void lf_to_crlf(std::string& s);

// Writes s outside the CRC. Returns -1 if the write failed, otherwise the
// code of the last character as an unsigned byte, or 0 for an empty text.
int myfputs(std::string_view s, Sink& out);

// Writes s with its line ends made CR LF, into the CRC. Returns what
// myfputs returns.
int cfputs(std::string_view s, Sink& out);

// Writes one source line with its line end made a single CR LF (added when
// the line has none); bytes inside the line, a lone CR among them, are
// kept. Into the CRC; returns -1 if the write failed.
int cfputline(std::string_view line, Sink& out);
