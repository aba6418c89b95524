#include "select/checker.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

#include "handoff.h"
#include "helperthread.h"
#include "listbytes.h"
#include "platform/platform.h"

#if defined(__SSE2__) && !defined(SEGRAKER_PORTABLE)
#include <emmintrin.h>
#endif

// A lane is woken about once per stretch of joblength bytes, which the
// scan makes every few dozen microseconds: each side spins before it
// sleeps (see handoff.h), as the source CRC's does.
constexpr std::chrono::milliseconds spin{1};

// A line takes a rules' lane several times as long as it takes the scan:
// enough of them to keep up with a full extract (measured: see
// BENCHMARKS.md, "The lanes of -v").
constexpr unsigned mostlanes = 8;

// The hand-off rules, the only ones:
// - The scan cuts the lines it hands over into stretches of whole lines
//   that lie one after the other in the buffer, each with the number of its
//   first line. Each stretch goes to the rules' lanes by turns and to the
//   places' lane, all through rings in the list's order (Handoff): a job
//   slot is written by the scan only before it is published and read by
//   its lane only after; a ring is never overrun.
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
struct Checker::Lane {
  static constexpr std::uint32_t size = 256;

  Handoff handoff{spin};
  std::unique_ptr<Job[]> ring{new Job[size]};
  NodeCheck::Findings found;  // a rules' lane's
  std::uint32_t marked = 0;   // the jobs made by the last letgo
  std::thread thread;

  void publish(const Job& j) {
    handoff.waitdone(size - 1);  // room for one more
    ring[handoff.made() % size] = j;
    handoff.publish();
  }

  // Hands each line of each job to line(text, number), a Zone line outside
  // the extract to zone(text), until the last job.
  template <class Line, class Zone>
  void work(Line line, Zone zone) {
    for (std::uint32_t at = 0;;) {
      const std::uint32_t h = handoff.waitjobs(at);
      bool last = false;
      for (; at != h; ++at) {
        const Job& j = ring[at % size];
        if (j.length == end) {
          last = true;
        } else if (j.zone) {
          zone(std::string_view(j.bytes, j.length));
        } else {
          eachline(std::string_view(j.bytes, j.length), j.first, line);
        }
      }
      handoff.done(at);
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

}  // namespace

Checker::Checker(NodeCheck& into, bool threaded, unsigned lanes)
    : into_(into), threaded_(threaded), want_(std::min(lanes, mostlanes)) {}

Checker::~Checker() {
  stop();
}

void Checker::run(std::string_view lines) {
  if (lines.empty()) return;
  const std::uint64_t first = number_ + 1;
  number_ += countlines(lines) + (lines.back() != '\n');
  if (!started_) {
    given_ += lines.size();
    if (!threaded_ || given_ < threadfrom || !start()) return checkhere(lines, first);
  }
  Job& p = pending_;
  if (p.length > 0 && p.bytes + p.length == lines.data() && p.length < joblength) {
    p.length += lines.size();
  } else {
    flush();
    p = {lines.data(), lines.size(), first, false};
  }
}

void Checker::one(std::string_view line, bool copied) {
  if (copied) return run(line);
  ++number_;
  if (!zoneline(line)) return;
  if (!started_) return into_.zone(line);
  flush();
  lanes_[nrules_].publish({line.data(), line.size(), number_, true});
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
  lanes_[turn_].publish(p);
  lanes_[nrules_].publish(p);
  turn_ = turn_ + 1 == nrules_ ? 0 : turn_ + 1;
  p = {nullptr, 0, 0, false};
}

void Checker::letgo(bool all) {
  if (!started_) return;
  flush();
  for (unsigned k = 0; k <= nrules_; ++k) {
    // Done with every job up to the mark: no more than those made since are
    // left (counted back from the newest, so that wrapping is no matter).
    Handoff& h = lanes_[k].handoff;
    h.waitdone(all ? 0 : h.made() - lanes_[k].marked);
    lanes_[k].marked = h.made();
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
    lanes_[k].thread.join();
  }
  started_ = false;
}
