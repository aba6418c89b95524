#include "scan.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__) && !defined(SEGRAKER_PORTABLE)
#define SEGRAKER_SSE2 1
#include <emmintrin.h>
#else
#define SEGRAKER_SSE2 0
#endif

#include "crc.h"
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

std::size_t skiplines(std::string_view bytes, const StopSet& stops, bool asis, std::size_t most) {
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

#else

std::size_t skiplines(std::string_view bytes, const StopSet& stops, bool asis, std::size_t most) {
  return skiplinesportable(bytes, stops, asis, most);
}

#endif

#if SEGRAKER_FOLDING
#define SOURCETARGET FOLDTARGET
#else
#define SOURCETARGET
#endif

SourceCrc::SourceCrc() : folding_(foldable()) {}

SOURCETARGET void SourceCrc::run(std::string_view bytes) {
#ifndef SEGRAKER_NO_SOURCE_CRC
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
#if SEGRAKER_FOLDING
  if (folding_) {
    stream_.add(p, bytes.size());
    return;
  }
#endif
  value_ = updcrc(value_, p, bytes.size());
#else
  (void)bytes;
#endif
}

void SourceCrc::combine(std::uint16_t runcrc, std::size_t length) {
#ifndef SEGRAKER_NO_SOURCE_CRC
  reset(crc16combine(value(), runcrc, length));
#else
  (void)runcrc;
  (void)length;
#endif
}

void SourceCrc::line(std::string_view line) {
  if (verbatim(line) || !line.ends_with('\n')) {
    run(line);
  } else {
    run(linebody(line));
    run("\r\n");
  }
}

SOURCETARGET std::uint16_t SourceCrc::value() const {
#if SEGRAKER_FOLDING
  if (folding_) return stream_.value();
#endif
  return value_;
}

SOURCETARGET void SourceCrc::reset(std::uint16_t crc) {
#if SEGRAKER_FOLDING
  if (folding_) {
    stream_.reset(crc);
    return;
  }
#endif
  value_ = crc;
}

#if SEGRAKER_SSE2 && SEGRAKER_FOLDING

namespace {

// skiplines with asis, folding what it passes into the CRC in the same
// pass: each 64-byte block goes in, from the cache, as soon as the lines
// passed cover it whole.
FOLDTARGET std::size_t skipfolding(std::string_view bytes, const StopSet& stops, std::size_t most,
                                   fold::Stream& into) {
  // A copy of its own, which the compiler can keep in registers: through
  // the reference every store of a byte might change it.
  fold::Stream crc = into;
  const unsigned char* const from = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const e = from + bytes.size();
  const unsigned char* p = from;      // start of the line being looked at
  const unsigned char* given = from;  // the bytes before it are in crc
  if (p == e || stops.has[*p]) return 0;
  bool stopped = false;
  const __m128i lf = _mm_set1_epi8('\n');
  const unsigned char* q = from;
  for (; !stopped && e - q >= 64 && static_cast<std::size_t>(q - from) < most; q += 64) {
    const auto lfmask = [&](int at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + at));
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << at;
    };
    for (std::uint64_t mask = lfmask(0) | lfmask(16) | lfmask(32) | lfmask(48); mask; mask &= mask - 1) {
      // The line from p ends at this line feed.
      const unsigned char* end = q + __builtin_ctzll(mask);
      if (!verbatim(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end + 1 - p)))) {
        stopped = true;
        break;
      }
      p = end + 1;
      if (p == e || stops.has[*p]) {
        stopped = true;
        break;
      }
    }
    if (const std::size_t n = crc.whole(static_cast<std::size_t>(p - given))) {
      crc.add(given, n);
      given += n;
    }
  }
  if (!stopped && static_cast<std::size_t>(q - from) < most) {
    // The short tail, line by line.
    const std::size_t done = static_cast<std::size_t>(p - from);
    p += skiplinesportable(bytes.substr(done), stops, true, most - done);
  }
  crc.add(given, static_cast<std::size_t>(p - given));
  into = crc;
  return static_cast<std::size_t>(p - from);
}

}  // namespace

#endif

std::size_t skiplinescrc(std::string_view bytes, const StopSet& stops, std::size_t most, SourceCrc& crc) {
#if SEGRAKER_SSE2 && SEGRAKER_FOLDING
  if (crc.folding_) return skipfolding(bytes, stops, most, crc.stream_);
#endif
  const std::size_t passed = skiplines(bytes, stops, true, most);
  crc.run(bytes.substr(0, passed));
  return passed;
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

// A line longer than the buffer's head: it is judged and shown by its first
// head bytes, and the rest goes through to the extract (or is passed over)
// a buffer at a time.
void longline(Reader& in, std::size_t head, Selector& sel, Batch& batch, SourceCrc& source, std::FILE* out,
              bool quiet) {
  const std::string_view start = in.buffer().substr(0, head);
  const unsigned acts = sel.select(start);
  // The display needs no more than its first columns, kept past the refills.
  const std::string shown(quiet ? std::string_view() : start.substr(0, displayhead));
  batch.flush();
  if (acts & closebefore) batch.semicolon();
  const bool copy = acts & copyline;
  LinePieces piece(out, &crc);
  std::uint16_t sourcecrc = source.value();
  LinePieces counted(nullptr, &sourcecrc);
  bool ended = false;  // by its line feed
  for (;;) {
    const std::string_view buf = in.buffer();
    const void* lf = std::memchr(buf.data(), '\n', buf.size());
    const std::string_view part =
        lf ? buf.substr(0, static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data()) + 1) : buf;
    if (copy && piece.put(part) == -1) helpscrn(4);
    counted.put(part);
    in.consume(part.size());
    if (lf) {
      ended = true;
      break;
    }
    const Reader::Fill r = in.fill();
    if (r == Reader::error) helpscrn(8);
    if (r == Reader::end) break;
  }
  if (copy && piece.end() == -1) helpscrn(4);
  if (ended) {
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
  SourceCrc source;
  Batch batch(out, source);
  bool ended = false;  // the source has nothing more to give
  for (;;) {
    std::string_view buf = in.buffer();
    std::size_t passed;
    if (!sel.copying()) {
      // Only lines that end as they stand are passed over, so that their
      // bytes are the source's CRC as they are; in pieces the CRC reads
      // them while they are still in the cache.
      batch.flush();
#ifndef SEGRAKER_NO_SOURCE_CRC
      passed = skiplinescrc(buf, searching, Batch::most, source);
#else
      passed = skiplines(buf, searching, true, Batch::most);
#endif
    } else {
      if (sel.activekind() != copykind) {
        copykind = sel.activekind();
        copying = sel.stops(!quiet);
      }
      passed = skiplines(buf, copying, true, Batch::most);
      if (passed) batch.add(buf.substr(0, passed));
    }
    in.consume(passed);
    buf.remove_prefix(passed);

    if (!buf.empty() && static_cast<unsigned char>(buf[0]) == eofbyte) break;
    if (const void* lf = std::memchr(buf.data(), '\n', buf.size())) {
      const std::string_view line = buf.substr(0, static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data()) + 1);
      oneline(line, sel, batch, source, quiet);
      in.consume(line.size());
    } else if (ended) {
      // The last line, without a line end.
      if (!buf.empty()) oneline(buf, sel, batch, source, quiet);
      break;
    } else if (buf.size() >= head) {
      longline(in, head, sel, batch, source, out, quiet);
    } else {
      // Filling moves the buffer under the pending run.
      batch.flush();
      const Reader::Fill r = in.fill();
      if (r == Reader::error) helpscrn(8);
      if (r == Reader::end) ended = true;
    }
  }
  batch.flush();
  if (!handoff.finish()) helpscrn(4);
  return source.value();
}
