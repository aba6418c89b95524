#include "lineends.h"

#include <bit>
#include <cstring>

#include "listbytes.h"

#if defined(__SSE2__) && !defined(SEGRAKER_PORTABLE)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(SEGRAKER_PORTABLE)
#define SEGRAKER_LINEENDS_AVX2 1
#include "platform/cpu.h"
#endif

bool allverbatim(const unsigned char* p, std::size_t n) {
  // A distributed list's lines all end so: checked 64 bytes at a time
  // before the lines are counted as they lie.
  std::size_t i = 0;
#if defined(__SSE2__) && !defined(SEGRAKER_PORTABLE)
  std::uint64_t before = 0;
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (; i + 64 <= n; i += 64) {
    std::uint64_t lfs = 0, crs = 0;
    for (int at = 0; at < 64; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + at));
      lfs |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << at;
      crs |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))) << at;
    }
    if (badends(lfs, crs, before)) return false;
  }
#endif
  const char* const start = reinterpret_cast<const char*>(p);
  for (; i < n; ++i)
    if (p[i] == '\n' && !crlfend(start, start + i)) return false;
  return true;
}

namespace {

// A count a byte, taken off at each line feed (its compare is -1), summed
// before a byte can overflow: no popcount, which not every x86-64 has.
std::uint64_t countlinesportable(const char* p, std::size_t n, std::size_t& i) {
  std::uint64_t lines = 0;
#if defined(__SSE2__) && !defined(SEGRAKER_PORTABLE)
  const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i counts = zero;
    for (int k = 0; k < 255 && i + 16 <= n; ++k, i += 16)
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), lf));
    const __m128i sums = _mm_sad_epu8(counts, zero);
    lines += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#else
  (void)p, (void)n, (void)i;
#endif
  return lines;
}

#if SEGRAKER_LINEENDS_AVX2
__attribute__((target("avx2"))) std::uint64_t countlinesavx2(const char* p, std::size_t n, std::size_t& i) {
  std::uint64_t lines = 0;
  const __m256i lf = _mm256_set1_epi8('\n'), zero = _mm256_setzero_si256();
  while (i + 32 <= n) {
    __m256i counts = zero;
    for (int k = 0; k < 255 && i + 32 <= n; ++k, i += 32)
      counts = _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), lf));
    const __m256i sums = _mm256_sad_epu8(counts, zero);
    lines += static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
  }
  return lines;
}
#endif

}  // namespace

namespace {

ListSpan listspanportable(const char* p, std::size_t n, unsigned char end) {
  std::size_t stop = n;
  for (const char* at = p; at != p + n;) {
    const auto* hit = static_cast<const char*>(std::memchr(at, end, static_cast<std::size_t>(p + n - at)));
    if (!hit) break;
    if (hit == p || hit[-1] == '\n') {
      stop = static_cast<std::size_t>(hit - p);
      break;
    }
    at = hit + 1;
  }
  return {stop, allverbatim(reinterpret_cast<const unsigned char*>(p), stop)};
}

#ifdef SEGRAKER_LINEENDS_AVX2

// The list that -w keeps goes through this once, a piece just before it is
// copied. A distributed list's 64 bytes are nearly always plain: every line
// feed has one CR before it and every CR a line feed after it, and no byte
// is the end byte. That is told by comparing the bytes with themselves one
// and two back, with no mask taken; only 64 bytes where it does not hold
// are taken apart, by the masks of line feeds, CRs and end bytes that give
// the bad line ends and the line starts with the end byte exactly.
__attribute__((target("avx2"))) inline bool odd64(const char* at, __m256i lf, __m256i cr, __m256i stopper) {
  __m256i any = _mm256_setzero_si256();
  for (const char* k = at; k < at + 64; k += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k));
    const __m256i one = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k - 1));
    const __m256i two = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k - 2));
    const __m256i lfs = _mm256_cmpeq_epi8(v, lf);
    any = _mm256_or_si256(any, _mm256_xor_si256(lfs, _mm256_cmpeq_epi8(one, cr)));
    any = _mm256_or_si256(any, _mm256_and_si256(lfs, _mm256_cmpeq_epi8(two, cr)));
    any = _mm256_or_si256(any, _mm256_cmpeq_epi8(v, stopper));
  }
  return !_mm256_testz_si256(any, any);
}

__attribute__((target("avx2"))) ListSpan listspanavx2(const char* p, std::size_t n, unsigned char end) {
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
  const __m256i stopper = _mm256_set1_epi8(static_cast<char>(end));
  bool verbatim = true;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    if (i >= 2 && !odd64(p + i, lf, cr, stopper)) continue;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const std::uint64_t lfs = equal64(a, b, lf);
    const std::uint64_t startin = i == 0 || p[i - 1] == '\n';
    std::uint64_t before = i == 0 ? 0 : (p[i - 1] == '\r') | (i >= 2 && p[i - 2] == '\r' ? 2 : 0);
    const std::uint64_t hit = ((lfs << 1) | startin) & equal64(a, b, stopper);
    const std::uint64_t bad = badends(lfs, equal64(a, b, cr), before);
    if (hit) {
      const int k = __builtin_ctzll(hit);
      if (bad & ((std::uint64_t{1} << k) - 1)) verbatim = false;
      return {i + static_cast<std::size_t>(k), verbatim};
    }
    if (bad) verbatim = false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) == end && (i == 0 || p[i - 1] == '\n')) return {i, verbatim};
    if (p[i] == '\n' && !crlfend(p, p + i)) verbatim = false;
  }
  return {n, verbatim};
}

const bool canavx2 = CPU_HAS(AVX2, "avx2");

#endif

}  // namespace

std::uint64_t countlines(std::string_view bytes) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
#if SEGRAKER_LINEENDS_AVX2
  std::uint64_t lines = canavx2 ? countlinesavx2(p, n, i) : countlinesportable(p, n, i);
#else
  std::uint64_t lines = countlinesportable(p, n, i);
#endif
  for (const void* at; i < n && (at = std::memchr(p + i, '\n', n - i)) != nullptr; ++lines)
    i = static_cast<std::size_t>(static_cast<const char*>(at) - p) + 1;
  return lines;
}

ListSpan listspan(const char* p, std::size_t n, unsigned char end) {
#ifdef SEGRAKER_LINEENDS_AVX2
  if (canavx2) return listspanavx2(p, n, end);
#endif
  return listspanportable(p, n, end);
}

namespace {

std::size_t passlinesportable(std::string_view bytes, std::uint64_t& lines, bool& eofline) {
  const char* const from = bytes.data();
  const char* const e = from + bytes.size();
  const char* p = from;
  eofline = false;
  while (lines > 0 && p != e) {
    if (static_cast<unsigned char>(*p) == eofbyte) {
      eofline = true;
      break;
    }
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
    if (!lf) break;
    p = lf + 1;
    --lines;
  }
  return static_cast<std::size_t>(p - from);
}

#ifdef SEGRAKER_LINEENDS_AVX2

// A diff's copies and deletions run over thousands of lines at a time: the
// line feeds of 64 bytes are counted at once, and only the block where the
// count runs out, or a line starts with the end-of-file byte, is taken
// apart.
__attribute__((target("avx2"))) std::size_t passlinesavx2(std::string_view bytes, std::uint64_t& lines,
                                                           bool& eofline) {
  const char* const from = bytes.data();
  const char* const e = from + bytes.size();
  eofline = false;
  if (lines == 0 || from == e) return 0;
  if (static_cast<unsigned char>(*from) == eofbyte) {
    eofline = true;
    return 0;
  }
  const __m256i lf = _mm256_set1_epi8('\n'), eof = _mm256_set1_epi8(static_cast<char>(eofbyte));
  std::uint64_t startin = 1;
  const char* start = from;  // the last line start passed
  const char* q = from;
  for (; e - q >= 64; q += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
    const std::uint64_t lfs = equal64(a, b, lf);
    const std::uint64_t eofs = ((lfs << 1) | startin) & equal64(a, b, eof);
    const std::uint64_t count = static_cast<std::uint64_t>(std::popcount(lfs));
    if (!eofs && count < lines) {
      lines -= count;
      startin = lfs >> 63;
      if (lfs) start = q + (64 - std::countl_zero(lfs));
      continue;
    }
    // Here the count runs out or a line starts with 0x1A: whichever comes
    // first ends the pass.
    std::uint64_t mask = lfs;
    if (eofs) mask &= (std::uint64_t{1} << std::countr_zero(eofs)) - 1;
    const std::uint64_t before = static_cast<std::uint64_t>(std::popcount(mask));
    if (before >= lines) {
      for (std::uint64_t k = 1; k < lines; ++k) mask &= mask - 1;
      const int last = std::countr_zero(mask);
      lines = 0;
      return static_cast<std::size_t>(q - from) + static_cast<std::size_t>(last) + 1;
    }
    lines -= before;
    eofline = true;
    return static_cast<std::size_t>(q - from) + static_cast<std::size_t>(std::countr_zero(eofs));
  }
  // The rest, under 64 bytes, from the last line start.
  const std::size_t done = static_cast<std::size_t>(start - from);
  return done + passlinesportable(bytes.substr(done), lines, eofline);
}

#endif

}  // namespace

std::size_t passlines(std::string_view bytes, std::uint64_t& lines, bool& eofline) {
#ifdef SEGRAKER_LINEENDS_AVX2
  if (canavx2) return passlinesavx2(bytes, lines, eofline);
#endif
  return passlinesportable(bytes, lines, eofline);
}
