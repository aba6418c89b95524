#include "scan.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <memory>
#include <thread>
#include <cstring>
#include <string>

#if defined(__SSE2__) && !defined(SEGRAKER_PORTABLE)
#define SEGRAKER_SSE2 1
#include <emmintrin.h>
#else
#define SEGRAKER_SSE2 0
#endif

#if SEGRAKER_SSE2 && defined(__x86_64__) && defined(__GNUC__)
#define SEGRAKER_AVX2 1
#include <immintrin.h>
#include "cpu.h"
#else
#define SEGRAKER_AVX2 0
#endif

#include "apart.h"
#include "crc.h"
#include "lineends.h"
#include "messages.h"
#include "progress.h"
#include "writer.h"

namespace {

bool stopsat(const StopSet& stops, const char* c) {
  return stops.has[static_cast<unsigned char>(*c)];
}

}  // namespace

std::size_t skiplinesportable(std::string_view bytes, const StopSet& stops, bool asis, std::size_t most) {
  const char* const from = bytes.data();
  const char* const e = from + bytes.size();
  const char* p = from;  // start of the line being looked at
  while (p != e && !stopsat(stops, p) && static_cast<std::size_t>(p - from) < most) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
    if (!lf || (asis && !verbatim(std::string_view(p, static_cast<std::size_t>(lf + 1 - p))))) break;
    p = lf + 1;
  }
  return static_cast<std::size_t>(p - from);
}

#if SEGRAKER_SSE2

namespace {

std::size_t skipsse2(std::string_view bytes, const StopSet& stops, bool asis, std::size_t most) {
  // Most lines of a nodelist are nodes that the scan passes over; a mask of
  // the line feeds in sixteen bytes at a time costs far less than finding
  // every line end with a call of its own.
  const char* const from = bytes.data();
  const char* const e = from + bytes.size();
  const char* p = from;  // start of the line being looked at
  if (p == e || stopsat(stops, p)) return 0;
  const __m128i lf = _mm_set1_epi8('\n');
  const char* q = p;
  for (; e - q >= 16 && static_cast<std::size_t>(q - from) < most; q += 16) {
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), lf)));
    for (; mask; mask &= mask - 1) {
      // The line from p ends at this line feed.
      const char* end = q + __builtin_ctz(mask);
      if (asis && !verbatim(std::string_view(p, static_cast<std::size_t>(end + 1 - p))))
        return static_cast<std::size_t>(p - from);
      p = end + 1;
      if (p == e || stopsat(stops, p)) return static_cast<std::size_t>(p - from);
    }
  }
  // The short tail, or the rest of the budget, line by line.
  const std::size_t done = static_cast<std::size_t>(p - from);
  if (static_cast<std::size_t>(q - from) >= most) return done;
  return done + skiplinesportable(bytes.substr(done), stops, asis, most - done);
}

}  // namespace

#endif

#if SEGRAKER_AVX2

namespace {

#define AVX2TARGET __attribute__((target("avx2")))

// The bytes of v that are in the set, a bit each: a byte's low nibble picks
// its row of the set (the half by its top bit), its high nibble the bit.
AVX2TARGET inline std::uint32_t members(__m256i v, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                                        1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i n = _mm256_and_si256(v, nibble);
  const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(low, n), _mm256_shuffle_epi8(high, n), v);
  const __m256i bit = _mm256_shuffle_epi8(bits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  const __m256i out = _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), _mm256_setzero_si256());
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(out));
}

// Lines are not taken one by one here: for 64 bytes at a time, masks of
// the line feeds, of the bytes in the stop set and (with asis) of the line
// feeds that do not end a line in exactly one CR LF show whether any line
// that starts in them is one to stop at, without a branch per line.
AVX2TARGET std::size_t skipavx2(std::string_view bytes, const StopSet& stops, bool asis, std::size_t most) {
  const char* const from = bytes.data();
  const char* const e = from + bytes.size();
  if (from == e || stopsat(stops, from)) return 0;
  const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stops.rows[0])));
  const __m256i high = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stops.rows[1])));
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
  const char* start = from;   // the last line start passed
  std::uint64_t startin = 1;  // bit 0: a line starts at the block's first byte
  std::uint64_t crbefore = 0; // bit 0: a CR just before the block, bit 1: one before that
  const char* q = from;
  for (; e - q >= 64 && static_cast<std::size_t>(q - from) < most; q += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
    const std::uint64_t lfs = equal64(a, b, lf);
    const std::uint64_t starts = (lfs << 1) | startin;
    const std::uint64_t stopat =
        starts & (members(a, low, high) | std::uint64_t{members(b, low, high)} << 32);
    const std::uint64_t bad = asis ? badends(lfs, equal64(a, b, cr), crbefore) : 0;
    if (stopat | bad) {
      // The first line to stop at: one that starts with a stop byte, or
      // the one whose line feed is bad, which starts after the line feed
      // before it.
      const char* at = stopat ? q + std::countr_zero(stopat) : e;
      if (bad) {
        const int k = std::countr_zero(bad);
        const std::uint64_t before = lfs & ((std::uint64_t{1} << k) - 1);
        at = std::min(at, before ? q + (64 - std::countl_zero(before)) : start);
      }
      return static_cast<std::size_t>(at - from);
    }
    startin = lfs >> 63;
    if (lfs) start = q + (64 - std::countl_zero(lfs));
  }
  const std::size_t done = static_cast<std::size_t>(start - from);
  if (static_cast<std::size_t>(q - from) >= most) return done;
  return done + skiplinesportable(bytes.substr(done), stops, asis, most - done);
}

const bool canavx2 = CPU_HAS(AVX2, "avx2");

}  // namespace

#endif

std::size_t skiplineswith(SkipBody body, std::string_view bytes, const StopSet& stops, bool asis, std::size_t most) {
#if SEGRAKER_AVX2
  if (body == SkipBody::avx2 && canavx2) return skipavx2(bytes, stops, asis, most);
#endif
#if SEGRAKER_SSE2
  if (body != SkipBody::portable) return skipsse2(bytes, stops, asis, most);
#endif
  (void)body;
  return skiplinesportable(bytes, stops, asis, most);
}

std::size_t skiplines(std::string_view bytes, const StopSet& stops, bool asis, std::size_t most) {
  return skiplineswith(SkipBody::avx2, bytes, stops, asis, most);
}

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
  a.wait(old, std::memory_order_acquire);
}

// The CRC of whole lines, each with its end counted as one CR LF.
std::uint16_t crcoflines(std::uint16_t crc, const unsigned char* p, std::size_t n) {
  if (updcrcverbatim(crc, p, n)) return crc;
  // The lines are written out with CR LF ends into a buffer that goes
  // through the folding a piece at a time: through the table line by line,
  // a list with LF ends took three times as long to check as the original.
  unsigned char buf[16 * 1024];
  std::size_t used = 0;
  for (const unsigned char* const e = p + n; p < e;) {
    const auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
    const unsigned char* end = lf ? lf + 1 : e;
    // A last line without its line feed counts as it stands.
    const std::size_t body =
        lf ? linebody(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p))).size()
           : static_cast<std::size_t>(end - p);
    const std::size_t need = body + (lf ? 2 : 0);
    if (used + need > sizeof buf) {
      crc = updcrc(crc, buf, used);
      used = 0;
    }
    if (need > sizeof buf) {
      static constexpr unsigned char crlf[] = {'\r', '\n'};
      crc = updcrc(crc, p, body);
      if (lf) crc = updcrc(crc, crlf, sizeof crlf);
    } else {
      std::memcpy(buf + used, p, body);
      used += body;
      if (lf) {
        buf[used++] = '\r';
        buf[used++] = '\n';
      }
    }
    p = end;
  }
  return updcrc(crc, buf, used);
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
//   scan's until it publishes the next job. A mapped reader keeps the
//   window before the last, so there the scan waits at fencebefore() only
//   for the jobs it had published by the fence before: the thread works a
//   whole window behind and the scan does not wait for it.
// - Bytes that lie right behind the last ones are added to the same job,
//   so that the thread is woken about once per `joblength` bytes.
// - A source that stays under `threadfrom` bytes, or that is read through
//   the buffer, is counted by the scan itself: no thread is started for it;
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
          f = j.lines ? crcoflines(f, j.bytes, j.length) : updcrc(f, j.bytes, j.length);
        } else if (j.length == end) {
          last = true;
        } else {
          f = crc16combine(f, j.crc, j.length);
        }
      }
      value = f;
      tail.store(at, std::memory_order_release);
      tail.notify_one();
      if (last) return;
    }
  }

  void publish(const Job& j) {
    const std::uint32_t h = head.load(std::memory_order_relaxed);
    for (std::uint32_t t = tail.load(std::memory_order_acquire); h - t == size; t = tail.load(std::memory_order_acquire))
      waitwhile(tail, t);
    ring[h % size] = j;
    head.store(h + 1, std::memory_order_release);
    head.notify_one();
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
  w.value = p.lines ? crcoflines(w.value, p.bytes, p.length) : updcrc(w.value, p.bytes, p.length);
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

namespace {

// Lines that go out exactly as they stand in the read buffer, one after
// the other, are written and added to the CRCs as one run: most of a large
// extract goes out in a few big writes. A run points into the buffer, so it
// goes out before the buffer is filled again.
class Batch {
 public:
  // Runs are kept short enough to be in the cache still when the CRC and
  // the write go over what the scan has just read.
  static constexpr std::size_t most = 128 * 1024;

  Batch(std::FILE* out, SourceCrc& source) : out_(out), source_(source) {}

  void add(std::string_view line) {
    if (!verbatim(line)) {
      flush();
      if (cfputline(line, out_) == -1) helpscrn(4);
    } else if (!run_.empty() && run_.data() + run_.size() == line.data()) {
      run_ = std::string_view(run_.data(), run_.size() + line.size());
      if (run_.size() >= most) flush();
    } else {
      flush();
      run_ = line;
    }
  }

  void semicolon() {
    flush();
    if (cfputs(";\n", out_) == -1) helpscrn(4);
  }

  void flush() {
    if (run_.empty()) return;
    std::uint16_t runcrc = 0;
    if (cfputrun(run_, out_, &runcrc) == -1) helpscrn(4);
    source_.combine(runcrc, run_.size());
    run_ = {};
  }

 private:
  std::FILE* out_;
  SourceCrc& source_;
  std::string_view run_;
};

// A line that lies whole in the buffer, or the last one of the source
// without its line feed.
void oneline(std::string_view line, Selector& sel, Batch& batch, SourceCrc& source, bool quiet) {
  const unsigned acts = sel.select(line);
  if (acts & closebefore) batch.semicolon();
  if (acts & copyline) batch.add(line);
  if (acts & closeafter) batch.semicolon();
  // A line that the Batch took as it stands is counted with its run.
  if (!(acts & copyline) || !verbatim(line)) {
    batch.flush();
    source.line(line);
  }
  showprogress(line, quiet);
}

// A line longer than the buffer, of which start is the first piece: it is
// judged and shown by its first head bytes, and the rest goes through to
// the extract (or is passed over) a buffer at a time.
void longline(Reader& in, std::string_view part, std::size_t head, Selector& sel, Batch& batch, SourceCrc& source,
              std::FILE* out, bool quiet) {
  const std::string_view start = part.substr(0, head);
  const unsigned acts = sel.select(start);
  // The display needs no more than its first columns, kept past the refills.
  const std::string shown(quiet ? std::string_view() : start.substr(0, displayhead));
  batch.flush();
  if (acts & closebefore) batch.semicolon();
  const bool copy = acts & copyline;
  LinePieces piece(PieceWriter{out, &crc});
  std::uint16_t sourcecrc = source.value();
  LinePieces counted(PieceWriter{nullptr, &sourcecrc});
  // Both copy what they take, and the source's CRC has been fenced: no
  // span is pending when the reader fills.
  Reader::Next got = Reader::Next::piece;
  for (;;) {
    if (copy && !piece.put(part)) helpscrn(4);
    counted.put(part);
    in.consume(part.size());
    if (got != Reader::Next::piece) break;
    got = in.next(part, [] {});
    if (got == Reader::Next::error) helpscrn(8);
    if (got == Reader::Next::end) break;
  }
  if (copy && !piece.end()) helpscrn(4);
  if (got == Reader::Next::line) {
    counted.end();
  } else {
    counted.endasis();
  }
  source.reset(sourcecrc);
  if (acts & closeafter) batch.semicolon();
  showprogress(shown, quiet);
}

}  // namespace

std::uint16_t scansource(Reader& in, Selector& sel, std::FILE* out, bool quiet) {
  const SourceFaultGuard guard(in);
  // Enough of a line for the selection and the display to judge it by.
  const std::size_t head = std::max(sel.headsize(), displayhead);
  in.reserve(head);

  const StopSet searching = sel.stops(!quiet);
  StopSet copying;
  int copykind = -1;  // the kind that copying was made for

  // The extract is written on a thread of its own while the scan reads on.
  Handoff handoff(out);
  if (!handoff.ok()) helpscrn(4);
  SourceCrc source(in.mapped());
  Batch batch(out, source);
  for (;;) {
    const std::string_view buf = in.buffer();
    std::size_t passed;
    if (!sel.copying()) {
      // The source's CRC makes the line ends of what is passed CR LF
      // itself, on its own thread for a large source.
      batch.flush();
      passed = skiplines(buf, searching, false, Batch::most);
      source.lines(buf.substr(0, passed));
    } else {
      if (sel.activekind() != copykind) {
        copykind = sel.activekind();
        copying = sel.stops(!quiet);
      }
      passed = skiplines(buf, copying, true, Batch::most);
      if (passed) batch.add(buf.substr(0, passed));
    }
    in.consume(passed);

    std::string_view line;
    const Reader::Next got = in.next(line, [&] {
      // Filling moves the buffer under the pending run, and under the
      // bytes the source's CRC has yet to take.
      batch.flush();
      if (in.keepsone()) {
        source.fencebefore();
      } else {
        source.fence();
      }
    });
    if (got == Reader::Next::error) helpscrn(8);
    if (got == Reader::Next::end || static_cast<unsigned char>(line[0]) == eofbyte) break;
    if (got == Reader::Next::piece) {
      longline(in, line, head, sel, batch, source, out, quiet);
      continue;
    }
    oneline(line, sel, batch, source, quiet);
    in.consume(line.size());
    if (got == Reader::Next::last) break;
  }
  batch.flush();
  if (!handoff.finish()) helpscrn(4);
  return source.value();
}
