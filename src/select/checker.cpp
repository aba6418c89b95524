#include "select/checker.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "helperthread.h"
#include "listbytes.h"
#include "platform/platform.h"

#if defined(__SSE2__) && !defined(SEGRAKER_PORTABLE)
#include <emmintrin.h>
#endif

// A line takes a rules' lane several times as long as it takes the scan:
// enough of them to keep up with a full extract (measured: see
// BENCHMARKS.md, "The lanes of -v").
constexpr unsigned mostlanes = 8;

// A stretch goes to the first rules' lane that holds fewer than this many
// (the one it checks and those waiting): the first lanes find their next
// stretch waiting when they end one and never sleep, and only as many
// lanes work as the rules need, the others asleep. A side that waits
// sleeps at once: a spin before it gained nothing (measured: see
// BENCHMARKS.md, "The lanes of -v, asleep when idle").
constexpr std::uint32_t lanedepth = 3;

// The hand-off rules, the only ones:
// - The scan cuts the lines it hands over into stretches of whole lines
//   that lie one after the other in the buffer, each with the number of its
//   first line. Each stretch goes to one rules' lane and to the places'
//   lane, through a ring of each in the list's order: a job slot is
//   written by the scan only before it is published and read by its lane
//   only after; a ring is never overrun.
// - Each rules' lane keeps findings of its own, in the order it checks its
//   stretches, which is the list's; the places' lane alone moves the
//   NodeCheck on (its numbers seen, its findings). The NodeCheck is the
//   scan's again whenever every lane has done all it was given (fence):
//   for a line kept out of the buffer, and at the end, when the rules'
//   findings are added to it.
// - A stretch points into the reader's buffer: at each fill the reader
//   tells the Checker to let go (Reader::Hold), of every stretch given
//   before the fill before when the reader keeps the bytes one fill longer,
//   else of every stretch.
// - A lane with nothing to do sleeps. A wake costs the waker a call of the
//   system (in a virtual machine, several microseconds), so the scan wakes
//   only the first rules' lane; every rules' lane, as it starts a stretch or
//   goes to sleep, wakes the next one and the places' lane when they sleep
//   on work. A lane gets a stretch only when the one before holds
//   lanedepth, so it has a waker on the way; and at each fill the scan
//   wakes whatever still sleeps on work, so that no stretch waits past the
//   fill after.
// - A side sets its flag that it sleeps, then looks at the other's counter
//   once more, and sleeps only if that has not moved; the other moves its
//   counter, then looks at the flag (all sequentially consistent), so one
//   of the two sees the other. Only the sleeper clears its flag: a waker
//   that cleared it could clear the flag of the next sleep, whose wake
//   would then be lost.
struct Checker::Lane {
  static constexpr std::uint32_t size = 256;

  // The scan's side: the jobs published, and its flag.
  alignas(64) std::atomic<std::uint32_t> made{0};
  std::atomic<bool> scanasleep{false};
  std::uint32_t marked = 0;  // the jobs made by the last letgo
  // The lane's side.
  alignas(64) std::atomic<std::uint32_t> finished{0};
  std::atomic<bool> asleep{false};
  Lane* wakes[2] = {};  // the next rules' lane and the places' lane
  std::unique_ptr<Job[]> ring{new Job[size]};
  NodeCheck::Findings found;  // a rules' lane's
  std::thread thread;

  // Jobs published and not done, as the scan sees them.
  std::uint32_t holds() const {
    return made.load(std::memory_order_relaxed) - finished.load(std::memory_order_acquire);
  }

  // The scan's side.
  void publish(const Job& j) {
    waitdone(size - 1);  // room for one more
    ring[made.load(std::memory_order_relaxed) % size] = j;
    made.fetch_add(1, std::memory_order_seq_cst);
  }
  // Waits until the lane has done every job published before the last
  // `behind` of them (0: every job).
  void waitdone(std::uint32_t behind) {
    const std::uint32_t m = made.load(std::memory_order_relaxed);
    std::uint32_t f = finished.load(std::memory_order_acquire);
    if (m - f <= behind) return;
    wake();
    while (m - f > behind) {
      scanasleep.store(true, std::memory_order_seq_cst);
      f = finished.load(std::memory_order_seq_cst);
      if (m - f > behind) waitchange(finished, f);
      scanasleep.store(false, std::memory_order_relaxed);
      f = finished.load(std::memory_order_acquire);
    }
  }

  // Anyone's: the lane, if it sleeps.
  void wake() {
    if (asleep.load(std::memory_order_seq_cst)) wakeone(made);
  }
  void wakeifwork() {
    if (holds() != 0) wake();
  }

  // The lane's side.
  std::uint32_t waitjobs(std::uint32_t seen) {
    std::uint32_t m = made.load(std::memory_order_acquire);
    while (m == seen) {
      for (Lane* l : wakes)
        if (l) l->wakeifwork();
      asleep.store(true, std::memory_order_seq_cst);
      if (made.load(std::memory_order_seq_cst) == seen) waitchange(made, seen);
      asleep.store(false, std::memory_order_relaxed);
      m = made.load(std::memory_order_acquire);
    }
    return m;
  }
  void done(std::uint32_t upto) {
    finished.store(upto, std::memory_order_seq_cst);
    if (scanasleep.load(std::memory_order_seq_cst)) wakeone(finished);
  }

  // Hands each line of each job to line(text, number), a Zone line outside
  // the extract to zone(text), until the last job.
  template <class Line, class Zone>
  void work(Line line, Zone zone) {
    for (std::uint32_t at = 0;;) {
      const std::uint32_t h = waitjobs(at);
      bool last = false;
      for (; at != h; ++at) {
        const Job& j = ring[at % size];
        if (j.length == end) {
          last = true;
        } else if (j.zone) {
          zone(std::string_view(j.bytes, j.length));
        } else {
          for (Lane* l : wakes)
            if (l) l->wakeifwork();
          eachline(std::string_view(j.bytes, j.length), j.first, line);
        }
      }
      done(at);
      if (last) return;
    }
  }

  // The line feeds found 64 bytes at a time: a lane goes over the lines of
  // a stretch faster than a search for each line's end would.
  template <class Line>
  static void eachline(std::string_view lines, std::uint64_t number, Line& line) {
    const char* start = lines.data();
    const char* const e = start + lines.size();
    const char* q = start;
#if defined(__SSE2__) && !defined(SEGRAKER_PORTABLE)
    const __m128i lf = _mm_set1_epi8('\n');
    for (; e - q >= 64; q += 64) {
      std::uint64_t lfs = 0;
      for (int at = 0; at < 64; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + at));
        lfs |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << at;
      }
      for (; lfs; lfs &= lfs - 1) {
        const char* end = q + std::countr_zero(lfs) + 1;
        line(std::string_view(start, static_cast<std::size_t>(end - start)), number++);
        start = end;
      }
    }
#endif
    for (const void* f; q < e && (f = std::memchr(q, '\n', static_cast<std::size_t>(e - q))) != nullptr;) {
      q = static_cast<const char*>(f) + 1;
      line(std::string_view(start, static_cast<std::size_t>(q - start)), number++);
      start = q;
    }
    if (start < e) line(std::string_view(start, static_cast<std::size_t>(e - start)), number);
  }
};

namespace {

// A Zone line that stays out of the extract still places the lines after it.
bool zoneline(std::string_view line) {
  return line.size() > zoneword.size() && line.starts_with(zoneword) && line[zoneword.size()] == ',';
}

// SEGRAKER_LANES=N, for measuring: the rules on N lanes (1 to 8), so
// that one lane's run shows what the checks cost without the waiting that
// sharing them adds.
unsigned lanesasked() {
  const char* n = std::getenv("SEGRAKER_LANES");
  if (!n || !*n) return 0;
  unsigned v = 0;
  for (; *n >= '0' && *n <= '9' && v <= mostlanes; ++n) v = v * 10 + static_cast<unsigned>(*n - '0');
  return *n ? 0 : v;
}

}  // namespace

Checker::Checker(NodeCheck& into, bool threaded, unsigned lanes)
    : into_(into), threaded_(threaded), want_(std::min(lanes ? lanes : lanesasked(), mostlanes)) {}

Checker::~Checker() {
  stop();
}

void Checker::run(std::string_view lines) {
  if (lines.empty()) return;
  if (!started_) {
    given_ += lines.size();
    if (!threaded_ || given_ < threadfrom || !start()) {
      const std::uint64_t first = number_ + 1;
      number_ += countlines(lines) + (lines.back() != '\n');
      return checkhere(lines, first);
    }
  }
  // Stretches of joblength bytes and the rest of the line there, whatever
  // the scan hands over at a time: a lane's turn is as long as the next.
  while (!lines.empty()) {
    Job& p = pending_;
    if (p.length > 0 && p.bytes + p.length != lines.data()) flush();
    const std::size_t room = joblength - p.length;  // at least 1: flushed when full
    std::size_t take = lines.size();
    if (take > room) {
      const void* lf = std::memchr(lines.data() + room - 1, '\n', take - (room - 1));
      if (lf) take = static_cast<std::size_t>(static_cast<const char*>(lf) - lines.data()) + 1;
    }
    const std::string_view piece = lines.substr(0, take);
    const std::uint64_t first = number_ + 1;
    number_ += countlines(piece) + (piece.back() != '\n');
    if (p.length > 0) {
      p.length += take;
    } else {
      p = {piece.data(), take, first, false};
    }
    lines.remove_prefix(take);
    if (p.length >= joblength) flush();
  }
}

void Checker::one(std::string_view line, bool copied) {
  if (copied) return run(line);
  ++number_;
  if (!zoneline(line)) return;
  if (!started_) return into_.zone(line);
  flush();
  Lane& places = lanes_[nrules_];
  places.publish({line.data(), line.size(), number_, true});
  places.wake();
}

void Checker::kept(std::string_view line, std::size_t length, bool copied) {
  fence();
  ++number_;
  if (copied) {
    into_.line(line, number_, length);
  } else if (zoneline(line)) {
    into_.zone(line);
  }
}

void Checker::checkhere(std::string_view lines, std::uint64_t first) {
  auto line = [this](std::string_view text, std::uint64_t number) { into_.line(text, number); };
  Lane::eachline(lines, first, line);
}

bool Checker::start() {
  // The rules' lanes are what checking costs. The scan, the extract's
  // writer and the places' lane want a CPU each, but the last two are idle
  // part of the time: on three or four CPUs one lane more than the CPUs
  // left does better, on more it does worse, and on two a lane is no gain
  // (measured: see BENCHMARKS.md, "The lanes of -v").
  const unsigned cpus = usablecpus();
  threaded_ = want_ > 0 || cpus >= 3;
  if (!threaded_) return false;
  nrules_ = want_ > 0 ? want_ : std::min(mostlanes, cpus <= 4 ? cpus - 2 : cpus - 3);
  lanes_.reset(new Lane[nrules_ + 1]);
  for (unsigned k = 0; k < nrules_; ++k) {
    Lane& l = lanes_[k];
    l.wakes[0] = k + 1 < nrules_ ? &lanes_[k + 1] : nullptr;
    l.wakes[1] = &lanes_[nrules_];
    l.thread = startapart([&l] {
      auto line = [&l](std::string_view text, std::uint64_t number) {
        const std::string_view body = NodeCheck::nodebody(text);
        if (body.data()) NodeCheck::rules(body, number, l.found, body.size());
      };
      l.work(line, [](std::string_view) {});
    });
  }
  Lane& places = lanes_[nrules_];
  places.thread = startapart([&places, &into = into_] {
    auto line = [&into](std::string_view text, std::uint64_t number) {
      const std::string_view body = NodeCheck::nodebody(text);
      if (body.data()) into.place(body, number);
    };
    places.work(line, [&into](std::string_view text) { into.zone(text); });
  });
  started_ = true;
  return true;
}

void Checker::flush() {
  Job& p = pending_;
  if (p.length == 0) return;
  // The first rules' lane with room, else the one that holds the fewest.
  unsigned pick = 0;
  for (std::uint32_t least = ~std::uint32_t{0}, k = 0; k < nrules_; ++k) {
    const std::uint32_t held = lanes_[k].holds();
    if (held < least) {
      least = held;
      pick = k;
    }
    if (held < lanedepth) break;
  }
  lanes_[pick].publish(p);
  if (pick == 0) lanes_[0].wake();
  lanes_[nrules_].publish(p);
  p = {nullptr, 0, 0, false};
}

void Checker::letgo(bool all) {
  if (!started_) return;
  flush();
  for (unsigned k = 0; k <= nrules_; ++k) {
    // Done with every job up to the mark: no more than those made since are
    // left (counted back from the newest, so that wrapping is no matter).
    Lane& l = lanes_[k];
    const std::uint32_t m = l.made.load(std::memory_order_relaxed);
    l.waitdone(all ? 0 : m - l.marked);
    l.marked = m;
    l.wakeifwork();
  }
}

void Checker::fence() {
  letgo(true);
}

void Checker::finish() {
  if (!started_) return;
  stop();
  for (unsigned k = 0; k < nrules_; ++k) into_.add(std::move(lanes_[k].found));
}

void Checker::stop() {
  if (!started_) return;
  flush();
  for (unsigned k = 0; k <= nrules_; ++k) {
    lanes_[k].publish({nullptr, end, 0, false});
    lanes_[k].wake();
    lanes_[k].thread.join();
  }
  started_ = false;
}
