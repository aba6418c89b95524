#include "handoff.h"

#include "platform/platform.h"

void Handoff::publish(std::uint32_t count) {
  made_.fetch_add(count, std::memory_order_release);
  wakeone(made_);
}

std::uint32_t Handoff::waitdone(std::uint32_t behind) {
  const std::uint32_t m = made_.load(std::memory_order_relaxed);
  std::uint32_t f = finished_.load(std::memory_order_acquire);
  while (m - f > behind) {
    waitwhile(finished_, f);
    f = finished_.load(std::memory_order_acquire);
  }
  return f;
}

std::uint32_t Handoff::waitjobs(std::uint32_t seen) {
  std::uint32_t m = made_.load(std::memory_order_acquire);
  while (m == seen) {
    waitwhile(made_, seen);
    m = made_.load(std::memory_order_acquire);
  }
  return m;
}

void Handoff::done(std::uint32_t upto) {
  finished_.store(upto, std::memory_order_release);
  wakeone(finished_);
}

void Handoff::waitwhile(const std::atomic<std::uint32_t>& a, std::uint32_t old) const {
  if (spin_.count() > 0) {
    const auto until = std::chrono::steady_clock::now() + spin_;
    do {
      for (int k = 0; k < 64; ++k) {
        if (a.load(std::memory_order_acquire) != old) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
    } while (std::chrono::steady_clock::now() < until);
  }
  waitchange(a, old);
}
