#include "progress.h"

#include <cstdint>
#include <cstring>

#include "listbytes.h"

#if defined(__SSE2__) && defined(__SIZEOF_INT128__) && !defined(SEGRAKER_PORTABLE)
#define SEGRAKER_SSE2 1
#include <emmintrin.h>
#else
#define SEGRAKER_SSE2 0
#endif

const char spaces[screenwidth + 1] =
    "                                                                               ";
static_assert(sizeof spaces == screenwidth + 1);

namespace {

// The columns of a line that is shown, into out, which holds blanks.
void columns(std::string_view line, char* out) {
  // The screen shows the line as a C string would: up to a NUL byte, less
  // its last character (the line feed, or of CR LF only the LF).
  if (const void* nul = std::memchr(line.data(), '\0', line.size()))
    line = line.substr(0, static_cast<const char*>(nul) - line.data());
  if (!line.empty()) line.remove_suffix(1);

  // Keyword, number and name: the first comma and every underscore become
  // spaces, and the third comma ends the text.
  std::size_t n = 0;
  int commas = 0;
  for (char c : line) {
    if (n == screenwidth) break;
    if (c == ',') {
      if (++commas > 2) break;
      if (commas == 1) c = ' ';
    } else if (c == '_') {
      c = ' ';
    }
    out[n++] = c;
  }
}

char endchar(char first) {
  return first == 'Z' ? '\n' : '\r';
}

#if SEGRAKER_SSE2

__extension__ typedef unsigned __int128 Mask;  // a bit for each of the displayhead bytes

inline unsigned firstbit(Mask m) {
  const auto lo = static_cast<std::uint64_t>(m), hi = static_cast<std::uint64_t>(m >> 64);
  return lo ? static_cast<unsigned>(__builtin_ctzll(lo)) : 64 + static_cast<unsigned>(__builtin_ctzll(hi));
}

// The bytes of the 80 at p equal to c.
inline Mask equal(const __m128i v[5], char c) {
  const __m128i b = _mm_set1_epi8(c);
  const auto m = [&](int k) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], b)))); };
  return Mask{m(0) | m(1) << 16 | m(2) << 32 | m(3) << 48} | Mask{m(4)} << 64;
}

// The line's bytes from the text on made blanks, and an underscore and the
// first comma in it: 16 at a time, their first at index.
inline __m128i blanked(__m128i v, __m128i index, __m128i last, __m128i firstcomma) {
  const __m128i off = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), _mm_cmpeq_epi8(index, firstcomma)),
                                   _mm_cmpgt_epi8(index, last));
  return _mm_or_si128(_mm_and_si128(off, _mm_set1_epi8(' ')), _mm_andnot_si128(off, v));
}

// All 80 bytes, for a text that runs on past the 32nd.
__attribute__((noinline)) void columns80(const char* p, char* out) {
  __m128i v[5];
  for (int k = 0; k < 5; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  const Mask commas = equal(v, ',');
  Mask third = commas & (commas - 1);
  third &= third - 1;
  const unsigned text = firstbit((third & -third) | equal(v, '\n') | (equal(v, '\0') >> 1) | Mask{1} << screenwidth);
  const __m128i last = _mm_set1_epi8(static_cast<char>(text - 1));
  const __m128i at = _mm_set1_epi8(static_cast<char>(firstbit(commas | Mask{1} << 127)));
  __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int k = 0; k < 5; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), blanked(v[k], index, last, at));
    index = _mm_add_epi8(index, _mm_set1_epi8(16));
  }
}

// A status line takes about a hundred bytes of a list, where the scan
// passes over a few hundred lines in the time the rule takes a character at
// a time: here the bytes are judged 16 at a time, the ends found as bit
// masks and the columns blanked by one compare against their index. The
// text ends before the first of: the third comma, the line feed, the byte
// before a NUL (the C string's last character, dropped as the line feed
// is), the 80th byte (likewise). Most texts end in their first 32 bytes
// (keyword, number and a short name), which are then all that is looked at.
inline void columnsvector(const char* p, char* out) {
  static_assert(displayhead == 80);
  const __m128i lf = _mm_set1_epi8('\n'), comma = _mm_set1_epi8(','), nul = _mm_setzero_si128();
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  // A NUL ends the text one byte before it: the bytes one on are compared
  // for it.
  const __m128i n0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i n1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 17));
  const auto bits = [](__m128i a, __m128i b) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(a)) | static_cast<std::uint32_t>(_mm_movemask_epi8(b)) << 16;
  };
  const std::uint32_t commas = bits(_mm_cmpeq_epi8(v0, comma), _mm_cmpeq_epi8(v1, comma));
  std::uint32_t third = commas & (commas - 1);
  third &= third - 1;
  const std::uint32_t ends =
      bits(_mm_or_si128(_mm_cmpeq_epi8(v0, lf), _mm_cmpeq_epi8(n0, nul)), _mm_or_si128(_mm_cmpeq_epi8(v1, lf), _mm_cmpeq_epi8(n1, nul))) |
      (third & (0u - third));
  if (!ends) return columns80(p, out);
  const auto text = static_cast<unsigned>(__builtin_ctz(ends));
  const unsigned first = commas ? static_cast<unsigned>(__builtin_ctz(commas)) : 127;
  const __m128i last = _mm_set1_epi8(static_cast<char>(text - 1)), at = _mm_set1_epi8(static_cast<char>(first));
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), blanked(v0, index, last, at));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), blanked(v1, _mm_add_epi8(index, _mm_set1_epi8(16)), last, at));
  const __m128i blank = _mm_set1_epi8(' ');
  for (int k = 2; k < 5; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), blank);
}

#endif

}  // namespace

char progresstext(std::string_view line, std::string& text) {
  if (!displayed(line)) return 0;
  text.assign(screenwidth, ' ');
  columns(line, text.data());
  return endchar(line[0]);
}

bool progressline(const char* p, std::size_t n, char out[screenwidth + 1]) {
  if (!showsline(p, n)) return false;
#if SEGRAKER_SSE2
  if (n >= displayhead) {
    columnsvector(p, out);
    out[screenwidth] = endchar(p[0]);
    return true;
  }
#endif
  const std::size_t head = n < displayhead ? n : displayhead;
  const void* lf = std::memchr(p, '\n', head);
  std::memset(out, ' ', screenwidth);
  columns(std::string_view(p, lf ? static_cast<const char*>(lf) + 1 - p : head), out);
  out[screenwidth] = endchar(p[0]);
  return true;
}
