#include "progress.h"

#include <cstdint>
#include <cstring>

#include "listbytes.h"

#if defined(__SSE2__) && !defined(SEGRAKER_PORTABLE)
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

// A bit for each of the displayhead bytes.
struct Bits {
  std::uint64_t lo;  // bytes 0 to 63
  std::uint32_t hi;  // bytes 64 to 79

  // The first byte with its bit set; displayhead when none is.
  unsigned first() const {
    if (lo) return static_cast<unsigned>(__builtin_ctzll(lo));
    return hi ? 64 + static_cast<unsigned>(__builtin_ctz(hi)) : static_cast<unsigned>(displayhead);
  }
  // Only the bits of the bytes before k.
  Bits below(unsigned k) const {
    if (k < 64) return {lo & ((std::uint64_t{1} << k) - 1), 0};
    return {lo, hi & ((1u << (k - 64)) - 1)};
  }
  Bits butfirst() const {
    if (lo) return {lo & (lo - 1), hi};
    return {0, hi & (hi - 1)};
  }
};

// A status line takes about a hundred bytes of a list, where the scan
// passes over a few hundred lines in the time the rule takes a character at
// a time: here all 80 bytes are judged at once, the ends found as bit
// masks and the columns blanked by one compare against their index.
void columnsvector(const char* p, char* out) {
  static_assert(displayhead == 80);
  __m128i v[5];
  Bits lf{0, 0}, nul{0, 0}, comma{0, 0};
  for (int k = 0; k < 5; ++k) {
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto mask = [&](char c) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[k], _mm_set1_epi8(c)))));
    };
    if (k < 4) {
      lf.lo |= mask('\n') << (16 * k);
      nul.lo |= mask('\0') << (16 * k);
      comma.lo |= mask(',') << (16 * k);
    } else {
      lf.hi = static_cast<std::uint32_t>(mask('\n'));
      nul.hi = static_cast<std::uint32_t>(mask('\0'));
      comma.hi = static_cast<std::uint32_t>(mask(','));
    }
  }
  // The line as the display takes it, as columns() does: to its line feed
  // (or the 80 bytes), to a NUL before that, less its last character; then
  // to the third comma.
  const unsigned line = lf.first() == displayhead ? static_cast<unsigned>(displayhead) : lf.first() + 1;
  const unsigned cstring = nul.below(line).first() < line ? nul.below(line).first() : line;
  const unsigned shown = cstring ? cstring - 1 : 0;
  const Bits commas = comma.below(shown);
  const unsigned firstcomma = commas.first();
  const unsigned third = commas.butfirst().butfirst().first();
  const unsigned text = third < shown ? third : shown;

  const __m128i blank = _mm_set1_epi8(' '), underscore = _mm_set1_epi8('_');
  const __m128i end = _mm_set1_epi8(static_cast<char>(text)), at = _mm_set1_epi8(static_cast<char>(firstcomma));
  __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int k = 0; k < 5; ++k) {
    // Past the text, an underscore, the first comma: a blank.
    const __m128i off = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v[k], underscore), _mm_cmpeq_epi8(index, at)),
                                     _mm_andnot_si128(_mm_cmplt_epi8(index, end), _mm_set1_epi8(-1)));
    const __m128i shownbytes = _mm_or_si128(_mm_and_si128(off, blank), _mm_andnot_si128(off, v[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), shownbytes);
    index = _mm_add_epi8(index, _mm_set1_epi8(16));
  }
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
