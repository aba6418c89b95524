#include "read/sourcecrc.h"

#include <chrono>
#include <thread>

#include "crc.h"
#include "handoff.h"
#include "helperthread.h"
#include "platform/platform.h"

// The two sides pass work to each other every few dozen microseconds, so
// each spins before it sleeps (see handoff.h), and for longer than the
// longest gap between jobs, a fill that maps the reader's next window itself
// (measured: see BENCHMARKS.md, "The CRC thread's spin").
constexpr std::chrono::milliseconds spin{1};

// The work of a large source goes to a thread of its own, which counts the
// bytes while the scan goes on. The hand-off rules, the only ones:
// - The scan puts jobs into a ring in the source's order and publishes
//   them (Handoff); the thread takes them in order, and when it has done
//   all it has taken it stores its CRC in `value` and then says so. A job
//   slot is written by the scan only before it is published and read by
//   the thread only after; the ring is never overrun.
// - A job of bytes points into the reader's buffer, so at each fill the
//   reader tells the scan's SourceCrc to let go (Reader::Hold): of every
//   job published by the fill before, when the reader keeps the bytes of
//   that fill's span one fill longer (the thread works a whole span behind
//   and the scan does not wait for it), else of every job. When the value
//   is asked for, or set, every job is done: `value` is then the scan's
//   until it publishes the next job.
// - Bytes that lie right behind the last ones are added to the same job,
//   so that the thread is woken about once per `joblength` bytes.
// - A source that stays under `threadfrom` bytes, or that is read slowly
//   (not Reader::threads), is counted by the scan itself: no thread for it;
//   nor in a process that may run on one CPU only, where the thread's spin
//   would hold the scan up (measured: see BENCHMARKS.md, "No CRC thread on
//   one CPU").
struct SourceCrc::Worker {
  static constexpr std::uint32_t size = 1024;
  static constexpr std::size_t end = static_cast<std::size_t>(-1);

  // On a cache line of its own: the thread writes it at every turn.
  alignas(64) std::uint16_t value = 0;  // the CRC so far
  Handoff handoff{spin};
  std::unique_ptr<Job[]> ring;  // made with the thread: a small source needs none
  std::thread thread;

  void run() {
    for (std::uint32_t at = 0;;) {
      const std::uint32_t h = handoff.waitjobs(at);
      std::uint16_t f = value;
      bool last = false;
      for (; at != h; ++at) {
        const Job& j = ring[at % size];
        if (j.bytes) {
          f = j.lines ? updcrclines(f, j.bytes, j.length) : updcrc(f, j.bytes, j.length);
        } else if (j.length == end) {
          last = true;
        } else {
          f = crc16combine(f, j.crc, j.length);
        }
      }
      value = f;
      handoff.done(at);
      if (last) return;
    }
  }

  void publish(const Job& j) {
    handoff.waitdone(size - 1);  // room for one more
    ring[handoff.made() % size] = j;
    handoff.publish();
  }

  void flush(Job& pending) {
    if (pending.length == 0) return;
    publish(pending);
    pending = {nullptr, 0, 0, false};
  }
};

SourceCrc::SourceCrc(bool threaded) : worker_(std::make_unique<Worker>()), threaded_(threaded) {}

SourceCrc::~SourceCrc() {
  if (!started_) return;
  worker_->flush(pending_);
  worker_->publish({nullptr, Worker::end, 0, false});
  worker_->thread.join();
}

void SourceCrc::push(const unsigned char* bytes, std::size_t length, std::uint16_t crc, bool lines) {
#ifdef SEGRAKER_NO_SOURCE_CRC
  // A build for measuring what the check costs: nothing is counted.
  (void)bytes, (void)length, (void)crc, (void)lines;
  return;
#endif
  Worker& w = *worker_;
  settle();
  // Only bytes to be counted call for the thread: a combine costs the scan
  // a few multiplications, and a full extract, whose lines are nearly all
  // combined, is better off without a thread waiting for work.
  if (!started_ && threaded_ && counted_ >= threadfrom) {
    threaded_ = manycpus();
    if (threaded_) {
      started_ = true;
      w.ring.reset(new Job[Worker::size]);
      w.thread = startapart([&w] { w.run(); });
    }
  }
  if (bytes) {
    pending_ = {bytes, length, 0, lines};
  } else if (started_) {
    w.publish({nullptr, length, crc, false});
  } else {
    w.value = crc16combine(w.value, crc, length);
  }
}

void SourceCrc::settle() {
  Worker& w = *worker_;
  const Job& p = pending_;
  counted_ += p.length;
  if (started_) {
    w.flush(pending_);
    return;
  }
  if (p.length == 0) return;
  w.value = p.lines ? updcrclines(w.value, p.bytes, p.length) : updcrc(w.value, p.bytes, p.length);
  pending_ = {nullptr, 0, 0, false};
}

void SourceCrc::fence() {
  settle();
  if (!started_) return;
  worker_->handoff.waitdone();
  marked_ = worker_->handoff.made();
}

void SourceCrc::letgo(bool all) {
  if (all) return fence();
  settle();
  if (!started_) return;
  // Done with every job up to the mark: no more than those made since are
  // left (counted back from the newest, so that wrapping is no matter).
  Handoff& h = worker_->handoff;
  h.waitdone(h.made() - marked_);
  marked_ = h.made();
}

void SourceCrc::combine(std::uint16_t runcrc, std::size_t length) {
  push(nullptr, length, runcrc, false);
}

std::uint16_t SourceCrc::value() {
  fence();
  return worker_->value;
}

void SourceCrc::reset(std::uint16_t crc) {
  fence();
  worker_->value = crc;
}
