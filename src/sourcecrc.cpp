#include "sourcecrc.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "apart.h"
#include "crc.h"
#include "platform.h"

namespace {

// Waits while a is old. The two sides of the hand-off below pass work to
// each other every few dozen microseconds: a spin first keeps each on a
// core of its own, where a sleep would have the kernel wake the sleeper on
// the waker's core, and the two would take turns instead of working at once
// until it moved one of them again. The longest gap between jobs is a fill
// that maps the reader's next window itself (a few hundred microseconds;
// most windows of a large file are mapped ahead): a spin of 200
// microseconds slept through most of them, and cost the check a third more
// than one that outlasts them.
void waitwhile(const std::atomic<std::uint32_t>& a, std::uint32_t old) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  do {
    for (int k = 0; k < 64; ++k) {
      if (a.load(std::memory_order_acquire) != old) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < until);
  waitchange(a, old);
}

}  // namespace

// The work of a large source goes to a thread of its own, which counts the
// bytes while the scan goes on. The hand-off rules, the only ones:
// - The scan puts jobs into a ring in the source's order and moves `head`
//   on (release); the thread takes them in order, and when it has done all
//   it has taken it stores its CRC in `value` and then moves `tail` on
//   (release). A job slot is written by the scan only before it is
//   published and read by the thread only after; the ring is never overrun.
// - A job of bytes points into the reader's buffer, so before that buffer
//   is filled again (or the value is asked for, or set) the scan waits at
//   fence() until the thread has done every job: `value` is then the
//   scan's until it publishes the next job. A reader that keeps the
//   window before the last (Reader::keepsone) lets the scan wait at
//   fencebefore() only for the jobs it had published by the fence before:
//   the thread works a whole window behind and the scan does not wait for
//   it. A file mapped whole lets its pages go at each fill, and the scan
//   waits at fence(): the thread keeps so close behind that the wait is
//   short.
// - Bytes that lie right behind the last ones are added to the same job,
//   so that the thread is woken about once per `joblength` bytes.
// - A source that stays under `threadfrom` bytes, or that is read slowly
//   (not Reader::quick), is counted by the scan itself: no thread for it;
//   nor in a process that may run on one CPU only, where the thread's spin
//   would hold the scan up (a run took 4 times as long as without the check).
struct SourceCrc::Worker {
  static constexpr std::uint32_t size = 1024;
  static constexpr std::size_t end = static_cast<std::size_t>(-1);

  // Each side's own data on cache lines of its own: the thread spins on
  // head and moves tail on, and a line shared with what the scan writes
  // would go back and forth between the two cores at every turn.
  alignas(64) std::uint16_t value = 0;  // the CRC so far
  alignas(64) std::atomic<std::uint32_t> head{0};
  alignas(64) std::atomic<std::uint32_t> tail{0};
  std::unique_ptr<Job[]> ring;  // made with the thread: a small source needs none
  std::thread thread;

  void run() {
    for (std::uint32_t at = 0;;) {
      const std::uint32_t h = head.load(std::memory_order_acquire);
      if (h == at) {
        waitwhile(head, at);
        continue;
      }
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
      tail.store(at, std::memory_order_release);
      wakeone(tail);
      if (last) return;
    }
  }

  void publish(const Job& j) {
    const std::uint32_t h = head.load(std::memory_order_relaxed);
    for (std::uint32_t t = tail.load(std::memory_order_acquire); h - t == size; t = tail.load(std::memory_order_acquire))
      waitwhile(tail, t);
    ring[h % size] = j;
    head.store(h + 1, std::memory_order_release);
    wakeone(head);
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
  Worker& w = *worker_;
  const std::uint32_t h = w.head.load(std::memory_order_relaxed);
  for (std::uint32_t t = w.tail.load(std::memory_order_acquire); t != h; t = w.tail.load(std::memory_order_acquire))
    waitwhile(w.tail, t);
  marked_ = h;
}

void SourceCrc::fencebefore() {
  settle();
  if (!started_) return;
  Worker& w = *worker_;
  // Done with every job up to the mark: the thread's tail has passed it
  // (counted from head, which both are behind, so that wrapping is no matter).
  const std::uint32_t h = w.head.load(std::memory_order_relaxed);
  for (std::uint32_t t = w.tail.load(std::memory_order_acquire); h - t > h - marked_; t = w.tail.load(std::memory_order_acquire))
    waitwhile(w.tail, t);
  marked_ = h;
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
