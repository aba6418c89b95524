// Threads that work beside the scan, each on a CPU of its own from the start.
#pragma once

#include <thread>
#include <utility>

#include "platform/platform.h"
#include "signals.h"

// Starts fn on a thread of its own, with the interrupts blocked for its
// whole life, so that they are always taken on the run's own thread (see
// signals.h). A new thread is often started on its creator's CPU, and
// there the two take turns, not working at once, until the kernel's
// balancing moves one of them (measured: see BENCHMARKS.md, "A new thread
// on its creator's CPU").
template <class F>
std::thread startapart(F fn) {
  const HoldInterrupts held;  // the new thread starts with the caller's mask
  return std::thread([cpu = currentcpu(), fn = std::move(fn)]() mutable {
    leavecpu(cpu);
    fn();
  });
}
