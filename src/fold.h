// The steps of carry-less multiplication folding of the CRC-16 (polynomial
// 0x1021), for the CRC kernels. The method is that of Intel's white paper "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction" (Gopal
// et al., 2009), which zlib's crc_folding.c also follows; here without the
// final Barrett reduction, which the byte table does for a 16-bit CRC just
// as well. x86-64 only: the caller checks that the CPU has PCLMULQDQ and
// compiles the loop that uses these with FOLDTARGET.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(SEGRAKER_PORTABLE)
#define SEGRAKER_FOLDING 1

#include <immintrin.h>

#include <cstdint>

#define FOLDTARGET __attribute__((target("pclmul,ssse3")))

namespace fold {

constexpr std::uint16_t poly = 0x1021;

// x^n mod P: multiplying by it moves a 64-bit half of the register n bits on.
constexpr std::uint64_t xpowmod(int n) {
  std::uint32_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x10000 | poly;
  }
  return r;
}

// Sixteen bytes as a polynomial, the first byte's top bit the highest term.
FOLDTARGET inline __m128i swapped(__m128i v) {
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(v, swap);
}

FOLDTARGET inline __m128i load(const unsigned char* q) {
  return swapped(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
}

// x times x^n mod P, k holding x^(n+64) mod P high and x^n mod P low.
FOLDTARGET inline __m128i times(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

template <int n>
FOLDTARGET inline __m128i by() {
  constexpr std::uint64_t high = xpowmod(n + 64), low = xpowmod(n);
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// Four independent lanes, 64 bytes a step: the register is kept as a
// 512-bit polynomial congruent to the message so far.
struct Lanes {
  __m128i x0, x1, x2, x3;

  // The first 64 bytes (as load() gives them), after a message whose CRC
  // is crc.
  FOLDTARGET void start(std::uint16_t crc, __m128i a, __m128i b, __m128i c, __m128i d) {
    x0 = _mm_xor_si128(a, _mm_set_epi64x(static_cast<long long>(std::uint64_t{crc} << 48), 0));
    x1 = b;
    x2 = c;
    x3 = d;
  }

  FOLDTARGET void add(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i k = by<512>();
    x0 = _mm_xor_si128(times(x0, k), a);
    x1 = _mm_xor_si128(times(x1, k), b);
    x2 = _mm_xor_si128(times(x2, k), c);
    x3 = _mm_xor_si128(times(x3, k), d);
  }

  // The lanes folded into one 128-bit register, congruent to the message.
  FOLDTARGET __m128i one() const {
    const __m128i k = by<128>();
    __m128i x = _mm_xor_si128(times(x0, k), x1);
    x = _mm_xor_si128(times(x, k), x2);
    return _mm_xor_si128(times(x, k), x3);
  }
};

// Stores x as the 16 bytes whose CRC from 0 is the CRC of the message.
FOLDTARGET inline void store(__m128i x, unsigned char reg[16]) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(reg), swapped(x));
}

}  // namespace fold

#else
#define SEGRAKER_FOLDING 0
#endif
