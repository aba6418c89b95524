#include "lineends.h"

#if defined(__SSE2__) && !defined(SEGRAKER_PORTABLE)
#include <emmintrin.h>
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
