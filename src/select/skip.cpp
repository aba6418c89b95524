#include "select/skip.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__) && !defined(SEGRAKER_PORTABLE)
#define SEGRAKER_SSE2 1
#include <emmintrin.h>
#else
#define SEGRAKER_SSE2 0
#endif

#if SEGRAKER_SSE2 && defined(__x86_64__) && defined(__GNUC__)
#define SEGRAKER_AVX2 1
#include <immintrin.h>

#include "platform/cpu.h"
#else
#define SEGRAKER_AVX2 0
#endif

#include "lineends.h"
#include "listbytes.h"

void StopSet::addkey(std::string_view key) {
  const auto c = static_cast<unsigned char>(key[0]);
  if (always_[c]) return;
  if (nkeys_ == mostkeys) {
    // Too many to compare: every line that starts so is looked at.
    add(c);
    return;
  }
  Prefix& k = keys_[nkeys_++];
  const std::size_t n = std::min<std::size_t>(key.size(), sizeof k.bytes);
  std::memcpy(&k.bytes, key.data(), n);
  std::memset(&k.mask, 0xFF, n);
  setbit(c);
  keyonly[c] = true;
  if (key.size() < 2) {
    leadany(c);  // a key of one byte stops every line that starts with it
  } else {
    leadpair(c, static_cast<unsigned char>(key[1]));
  }
}

void StopSet::show() {
  shows = true;
  for (const char c : displayfirst) {
    const auto u = static_cast<unsigned char>(c);
    lookat(u);
    leadany(u);
  }
}

void StopSet::leadany(unsigned char c) {
  Leads& l = leads;
  // A byte that stops every line needs no pairs of its own.
  int kept = 0;
  for (int k = 0; k < l.npairs; ++k)
    if (l.pairs[k][0] != c) std::memcpy(l.pairs[kept++], l.pairs[k], 2);
  l.npairs = kept;
  if (std::find(l.any, l.any + l.nany, c) != l.any + l.nany) return;
  if (l.nany == static_cast<int>(sizeof l.any)) {
    l.many = true;
    return;
  }
  l.any[l.nany++] = c;
}

void StopSet::leadpair(unsigned char first, unsigned char second) {
  Leads& l = leads;
  if (std::find(l.any, l.any + l.nany, first) != l.any + l.nany) return;
  for (int k = 0; k < l.npairs; ++k)
    if (l.pairs[k][0] == first && l.pairs[k][1] == second) return;
  if (l.npairs == static_cast<int>(std::size(l.pairs))) {
    l.many = true;
    return;
  }
  l.pairs[l.npairs][0] = first;
  l.pairs[l.npairs][1] = second;
  ++l.npairs;
}

bool StopSet::maystartkey(const char* p, const char* e) const {
  std::uint64_t head;
  if (e - p < static_cast<std::ptrdiff_t>(sizeof head)) return true;
  std::memcpy(&head, p, sizeof head);
  for (int k = 0; k < nkeys_; ++k)
    if ((head & keys_[k].mask) == keys_[k].bytes) return true;
  return false;
}

std::size_t skiplinesportable(std::string_view bytes, const StopSet& stops, bool asis, std::size_t most,
                              ProgressSink* shown) {
  const char* const from = bytes.data();
  const char* const e = from + bytes.size();
  const char* p = from;  // start of the line being looked at
  while (p != e && !stops.stopsat(p, e) && static_cast<std::size_t>(p - from) < most) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
    if (!lf || (asis && !verbatim(std::string_view(p, static_cast<std::size_t>(lf + 1 - p))))) break;
    if (stops.showsat(p, e)) {
      if (!shown) break;
      shown->line(p, static_cast<std::size_t>(e - p));
    }
    p = lf + 1;
  }
  return static_cast<std::size_t>(p - from);
}

#if SEGRAKER_SSE2

namespace {

std::size_t skipsse2(std::string_view bytes, const StopSet& stops, bool asis, std::size_t most, ProgressSink* shown) {
  // Most lines of a nodelist are nodes that the scan passes over; a mask of
  // the line feeds in sixteen bytes at a time costs far less than finding
  // every line end with a call of its own.
  const char* const from = bytes.data();
  const char* const e = from + bytes.size();
  const char* p = from;  // start of the line being looked at
  if (p == e || stops.stopsat(p, e)) return 0;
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
      if (stops.showsat(p, e)) {
        if (!shown) return static_cast<std::size_t>(p - from);
        shown->line(p, static_cast<std::size_t>(e - p));
      }
      p = end + 1;
      if (p == e || stops.stopsat(p, e)) return static_cast<std::size_t>(p - from);
    }
  }
  // The short tail, or the rest of the budget, line by line.
  const std::size_t done = static_cast<std::size_t>(p - from);
  if (static_cast<std::size_t>(q - from) >= most) return done;
  return done + skiplinesportable(bytes.substr(done), stops, asis, most - done, shown);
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
// that starts in them is one to stop at, without a branch per line. Most
// lines of a nodelist are nodes, which start with a comma: the lookup in
// the set is made only for a block where some line starts otherwise. A
// line that the display shows is stopped at too, and shown by the caller
// (skiplineswith).
AVX2TARGET std::size_t skipavx2(std::string_view bytes, const StopSet& stops, bool asis, std::size_t most,
                                ProgressSink* shown) {
  const char* const from = bytes.data();
  const char* const e = from + bytes.size();
  if (from == e || stops.stopsat(from, e)) return 0;
  const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stops.rows[0])));
  const __m256i high = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stops.rows[1])));
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
  const bool commasgo = !stops.looksat(static_cast<unsigned char>(','));
  const __m256i comma = _mm256_set1_epi8(',');
  const char* start = from;   // the last line start passed
  std::uint64_t startin = 1;  // bit 0: a line starts at the block's first byte
  std::uint64_t crbefore = 0; // bit 0: a CR just before the block, bit 1: one before that
  const char* q = from;
  for (; e - q >= 64 && static_cast<std::size_t>(q - from) < most; q += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
    const std::uint64_t lfs = equal64(a, b, lf);
    const std::uint64_t starts = (lfs << 1) | startin;
    const std::uint64_t looked = commasgo ? starts & ~equal64(a, b, comma) : starts;
    std::uint64_t stopat = looked ? looked & (members(a, low, high) | std::uint64_t{members(b, low, high)} << 32) : 0;
    // A key's first byte stops only a line that may start with the key.
    for (; stopat; stopat &= stopat - 1) {
      const char* line = q + std::countr_zero(stopat);
      if (stops.stopsat(line, e) || stops.showsat(line, e)) break;
    }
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
  return done + skiplinesportable(bytes.substr(done), stops, asis, most - done, shown);
}

// The bytes of the 32 at `at` that are line feeds with a lead after them.
template <int Any, int Pairs>
AVX2TARGET inline __m256i leadsafter(const char* at, const __m256i* any, const __m256i* first, const __m256i* second) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
  __m256i m = _mm256_cmpeq_epi8(v1, any[0]);
  for (int k = 1; k < Any; ++k) m = _mm256_or_si256(m, _mm256_cmpeq_epi8(v1, any[k]));
  for (int k = 0; k < Pairs; ++k)
    m = _mm256_or_si256(m, _mm256_and_si256(_mm256_cmpeq_epi8(v1, first[k]), _mm256_cmpeq_epi8(v2, second[k])));
  return _mm256_and_si256(m, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
}

// The scan's search for the lines that start a selection, and so the run
// that cuts one net out of a large list, is mostly this loop, which passes
// over every line in a few vector operations per 32 bytes, faster than
// skipavx2 (measured: see BENCHMARKS.md, "The leads against skipavx2").
// Each line start (the byte after a line feed) is compared with the set's
// leads, bytes 1 and 2 on from the line feeds being loaded beside them;
// only a block with a line feed that a lead follows is looked at line by
// line, by the set itself. No mask of the line starts is kept: where the
// loop stops, the last line feed before it is looked for once. Not for
// asis, which needs the CRs before each line feed as well (see skipavx2).
// With the display on, the lines it shows are among the leads, and each is
// shown when the next line looked at is found: only then is its line feed
// known to be among the bytes at hand, without a search for it.
template <int Any, int Pairs>
AVX2TARGET std::size_t skipleads(std::string_view bytes, const StopSet& stops, std::size_t most, ProgressSink* shown) {
  const char* const from = bytes.data();
  const char* const e = from + bytes.size();
  if (from == e || stops.stopsat(from, e)) return 0;
  const char* pending = nullptr;  // a line to show, not yet shown
  if (stops.showsat(from, e)) {
    if (!shown) return 0;
    pending = from;
  }
  const StopSet::Leads& l = stops.leads;
  __m256i any[Any], first[Pairs ? Pairs : 1], second[Pairs ? Pairs : 1];
  for (int k = 0; k < Any; ++k) any[k] = _mm256_set1_epi8(static_cast<char>(l.any[k]));
  for (int k = 0; k < Pairs; ++k) {
    first[k] = _mm256_set1_epi8(static_cast<char>(l.pairs[k][0]));
    second[k] = _mm256_set1_epi8(static_cast<char>(l.pairs[k][1]));
  }
  // Every line start looked at in the loop has eight bytes at hand after
  // it, as many as a key is judged by: the short tail goes line by line.
  const char* q = from;
  for (; e - q >= 64 + 8 && static_cast<std::size_t>(q - from) < most; q += 64) {
    const __m256i a = leadsafter<Any, Pairs>(q, any, first, second);
    const __m256i b = leadsafter<Any, Pairs>(q + 32, any, first, second);
    const __m256i ab = _mm256_or_si256(a, b);
    if (_mm256_testz_si256(ab, ab)) continue;
    for (std::uint64_t m = static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
                           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(b))} << 32;
         m; m &= m - 1) {
      const char* line = q + std::countr_zero(m) + 1;
      if (stops.stopsat(line, e)) {
        if (pending) shown->line(pending, static_cast<std::size_t>(e - pending));
        return static_cast<std::size_t>(line - from);
      }
      if (stops.showsat(line, e)) {
        if (!shown) return static_cast<std::size_t>(line - from);
        if (pending) shown->line(pending, static_cast<std::size_t>(e - pending));
        pending = line;
      }
    }
  }
  // Every line that starts before q has been passed, but the one that runs
  // into q may yet have no line feed: if it is the one to show, it is left
  // to the tail (or to the caller), which looks at it anew.
  const char* start = q;
  while (start != from && start[-1] != '\n') --start;
  if (pending && pending != start) shown->line(pending, static_cast<std::size_t>(e - pending));
  const std::size_t done = static_cast<std::size_t>(start - from);
  if (static_cast<std::size_t>(q - from) >= most) return done;
  return done + skiplinesportable(bytes.substr(done), stops, false, most - done, shown);
}

using SkipLeads = std::size_t (*)(std::string_view, const StopSet&, std::size_t, ProgressSink*);
constexpr SkipLeads skipbyleads[4][3] = {
    {skipleads<1, 0>, skipleads<1, 1>, skipleads<1, 2>},
    {skipleads<2, 0>, skipleads<2, 1>, skipleads<2, 2>},
    {skipleads<3, 0>, skipleads<3, 1>, skipleads<3, 2>},
    {skipleads<4, 0>, skipleads<4, 1>, skipleads<4, 2>},
};

const bool canavx2 = CPU_HAS(AVX2, "avx2");

}  // namespace

#endif

namespace {

std::size_t skipbody(SkipBody body, std::string_view bytes, const StopSet& stops, bool asis, std::size_t most,
                     ProgressSink* shown) {
#if SEGRAKER_AVX2
  if (body == SkipBody::avx2 && canavx2) {
    const StopSet::Leads& l = stops.leads;
    if (!asis && !l.many && l.nany > 0) return skipbyleads[l.nany - 1][l.npairs](bytes, stops, most, shown);
    return skipavx2(bytes, stops, asis, most, shown);
  }
#endif
#if SEGRAKER_SSE2
  if (body != SkipBody::portable) return skipsse2(bytes, stops, asis, most, shown);
#endif
  (void)body;
  return skiplinesportable(bytes, stops, asis, most, shown);
}

}  // namespace

std::size_t skiplineswith(SkipBody body, std::string_view bytes, const StopSet& stops, bool asis, std::size_t most,
                          ProgressSink* shown) {
  std::size_t done = skipbody(body, bytes, stops, asis, most, shown);
  if (!shown) return done;
  // A body may leave a line to show to this loop (skipavx2 leaves every
  // one), which shows it and goes on after it.
  const char* const e = bytes.data() + bytes.size();
  while (done < most) {
    const char* p = bytes.data() + done;
    if (p == e || stops.stopsat(p, e) || !stops.showsat(p, e)) break;
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
    if (!lf || (asis && !verbatim(std::string_view(p, static_cast<std::size_t>(lf + 1 - p))))) break;
    shown->line(p, static_cast<std::size_t>(e - p));
    done = static_cast<std::size_t>(lf + 1 - bytes.data());
    if (done >= most) break;
    done += skipbody(body, bytes.substr(done), stops, asis, most - done, shown);
  }
  return done;
}

std::size_t skiplines(std::string_view bytes, const StopSet& stops, bool asis, std::size_t most, ProgressSink* shown) {
  return skiplineswith(SkipBody::avx2, bytes, stops, asis, most, shown);
}
