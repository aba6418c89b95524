// Line ends found 64 bytes at a time, for the vector loops that pass over
// lines without taking them one by one.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(SEGRAKER_PORTABLE)
#include <immintrin.h>

// The bytes of the 64 in a and b (a first) that equal those of c, a bit each.
__attribute__((target("avx2"))) inline std::uint64_t equal64(__m256i a, __m256i b, __m256i c) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, c))) |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, c)))} << 32;
}
#endif

// The line feeds among 64 bytes that do not end their line in exactly one
// CR LF (see verbatim in writer.h): those without a CR just before them, or
// with a second CR before that. lfs and crs mark the line feeds and CRs of
// the 64 bytes; before holds in bit 0 whether the byte just before them is
// a CR and in bit 1 the byte before that, and is moved on to the next 64.
// Bytes are taken to follow a line end where before starts at 0.
inline std::uint64_t badends(std::uint64_t lfs, std::uint64_t crs, std::uint64_t& before) {
  const std::uint64_t cr1 = (crs << 1) | (before & 1);
  const std::uint64_t cr2 = (crs << 2) | ((before & 1) << 1) | ((before >> 1) & 1);
  before = (crs >> 63) | (((crs >> 62) & 1) << 1);
  return lfs & (~cr1 | cr2);
}
