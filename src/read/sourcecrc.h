// The source's own CRC, counted as the scan passes over the source, on a
// thread of its own for a large one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "read/reader.h"

// The CRC of the source as the nodelist format defines it: everything after
// line 1 up to the end of the list, each line's end counted as one CR LF (so
// a list with LF ends checks as the original does), a last line without
// one as it stands. Bytes come in the source's order: those the scan passes
// over or drops as they are, the runs that go to the extract as they stand
// as the CRC the writer took of them (combine), so the two must take turns.
// A large source is counted on a thread of its own while the scan goes on
// (see sourcecrc.cpp): it holds the bytes given to run(), lines() and
// line() until letgo() says they may go (or value() or reset() returns),
// so it registers with the reader they come from (Reader::Hold).
class SourceCrc : public Holder {
 public:
  // With threaded, a large source is counted on a thread of its own; a
  // source that is read slowly (from a pipe or an archive: see
  // Reader::threads) is better counted by the scan, which has time to spare
  // and would otherwise wake the thread at every fill.
  explicit SourceCrc(bool threaded = true);
  ~SourceCrc();
  SourceCrc(const SourceCrc&) = delete;
  SourceCrc& operator=(const SourceCrc&) = delete;

  void run(std::string_view bytes) { add(bytes, false); }

  // Whole lines, each counted with its end made one CR LF.
  void lines(std::string_view bytes) { add(bytes, true); }

  // A run of the given length whose own CRC (from 0) is runcrc.
  void combine(std::uint16_t runcrc, std::size_t length);

  // One whole line, or the last one without its line feed.
  void line(std::string_view line) { add(line, line.ends_with('\n')); }

  // Waits until every byte given before the last letgo() is counted (all:
  // every byte given so far).
  void letgo(bool all) override;

  std::uint16_t value();

  // Goes on from crc as if it were the value so far.
  void reset(std::uint16_t crc);

  // Below this many bytes no thread is started.
  static constexpr std::size_t threadfrom = 4 << 20;

 private:
  struct Worker;
  struct Job {
    const unsigned char* bytes;  // null for a combine or for the end
    std::size_t length;
    std::uint16_t crc;           // of a run, for a combine
    bool lines;                  // whole lines whose ends are to be made CR LF
  };
  static constexpr std::size_t joblength = 64 * 1024;

  // Bytes right behind the pending ones join them, on either side, here in
  // the caller: the scan gives every line it stops at, and one longer job
  // goes through the folding where many short ones would go through the
  // table.
  void add(std::string_view bytes, bool lines) {
#ifdef SEGRAKER_NO_SOURCE_CRC
    // A build for measuring what the check costs: nothing is counted.
    (void)bytes, (void)lines;
    return;
#endif
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    Job& p = pending_;
    if (p.bytes && p.bytes + p.length == b && p.lines == lines && p.length < joblength) {
      p.length += bytes.size();
    } else if (!bytes.empty()) {
      push(b, bytes.size(), 0, lines);
    }
  }
  void push(const unsigned char* bytes, std::size_t length, std::uint16_t crc, bool lines);
  // Waits until every byte given so far is counted.
  void fence();
  // Counts the pending bytes, or hands them to the thread.
  void settle();

  Job pending_{nullptr, 0, 0, false};  // not counted or published yet
  std::unique_ptr<Worker> worker_;
  bool threaded_;
  bool started_ = false;
  std::size_t counted_ = 0;  // settled so far
  std::uint32_t marked_ = 0;  // the jobs made by the last letgo
};
