// The hand-off between one thread that makes jobs and one that does them:
// the map-ahead of a reader's windows, the source CRC's worker and the
// extract's writer all pass their work through one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Two counters, one moved on by each side. The maker fills the slots of
// jobs it has not published yet, then publish() moves `made` on (release);
// the doer waits for that (acquire), does the jobs, and done() moves
// `finished` on (release); the maker reads what a job left only after it
// has seen that. Where the jobs and their results live is the caller's:
// a ring of them, or one slot. Counters wrap; only differences count.
//
// A side that waits spins for `spin` first and then sleeps until the other
// wakes it. Work that passes every few dozen microseconds wants a spin: a
// sleep has the kernel wake the sleeper on the waker's core, and the two
// take turns instead of working at once. Work that passes rarely wants none.
class Handoff {
 public:
  explicit Handoff(std::chrono::microseconds spin = {}) : spin_(spin) {}
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // The maker's side.
  std::uint32_t made() const { return made_.load(std::memory_order_relaxed); }
  void publish(std::uint32_t count = 1);
  // Waits until the doer has done every job published before the last
  // `behind` of them (0: every job), and returns how many it has done.
  std::uint32_t waitdone(std::uint32_t behind = 0);

  // The doer's side: waits until jobs past `seen` are published and
  // returns how many are; done(upto) says the jobs up to there are done.
  std::uint32_t waitjobs(std::uint32_t seen);
  void done(std::uint32_t upto);

 private:
  void waitwhile(const std::atomic<std::uint32_t>& a, std::uint32_t old) const;

  const std::chrono::microseconds spin_;
  // Each side's counter on a cache line of its own: a line written by both
  // would go back and forth between the two cores at every turn.
  alignas(64) std::atomic<std::uint32_t> made_{0};
  alignas(64) std::atomic<std::uint32_t> finished_{0};
};
