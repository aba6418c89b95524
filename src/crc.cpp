#include "crc.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) && !defined(SEGRAKER_PORTABLE)
#include <emmintrin.h>
#endif

#include "lineends.h"

// Carry-less multiplication folding needs x86-64's PCLMULQDQ; everywhere
// else, and in a build that asks for the portable code only, the sliced
// tables do it all. The method is that of Intel's white paper "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction" (Gopal
// et al., 2009), which zlib's crc_folding.c also follows; here without the
// final Barrett reduction, which the byte table does for a 16-bit CRC just
// as well. The kernels that use the steps below are compiled with
// FOLDTARGET and run only where the CPU has the instructions.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(SEGRAKER_PORTABLE)
#define SEGRAKER_FOLDING 1

#include <immintrin.h>

#include "platform/cpu.h"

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

namespace {

constexpr std::uint16_t poly = 0x1021;

// crcslice[k][b] is the CRC of byte b followed by k zero bytes, from a zero
// register. Slice 0 is the classic byte table; the others let updcrc fold
// eight bytes per step with independent lookups.
constexpr int slices = 8;
using slicetable = std::array<std::array<std::uint16_t, 256>, slices>;

constexpr slicetable makeslices() {
  slicetable t{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint16_t r = static_cast<std::uint16_t>(b << 8);
    for (int bit = 0; bit < 8; ++bit)
      r = static_cast<std::uint16_t>((r & 0x8000) ? (r << 1) ^ poly : r << 1);
    t[0][b] = r;
  }
  for (int k = 1; k < slices; ++k)
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint16_t prev = t[k - 1][b];
      t[k][b] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  return t;
}

constexpr slicetable crcslice = makeslices();

inline std::uint16_t crcbyte(std::uint16_t c, unsigned char b) {
  return static_cast<std::uint16_t>((c << 8) ^ crcslice[0][((c >> 8) ^ b) & 0xFF]);
}

}  // namespace

const std::array<std::uint16_t, 256>& crctab = crcslice[0];

namespace {

std::uint16_t crcsliced(std::uint16_t icrc, const unsigned char* icp, std::size_t icnt) {
  // The register lines up with the next two message bytes, so it is folded
  // into them and the eight bytes are then looked up independently.
  while (icnt >= 8) {
    const auto& t = crcslice;
    icrc = static_cast<std::uint16_t>(
        t[7][icp[0] ^ (icrc >> 8)] ^ t[6][icp[1] ^ (icrc & 0xFF)] ^ t[5][icp[2]] ^
        t[4][icp[3]] ^ t[3][icp[4]] ^ t[2][icp[5]] ^ t[1][icp[6]] ^ t[0][icp[7]]);
    icp += 8;
    icnt -= 8;
  }
  while (icnt--) icrc = crcbyte(icrc, *icp++);
  return icrc;
}

#if SEGRAKER_FOLDING

using namespace fold;

// Carry-less multiplication folds 64 bytes per step in four independent
// lanes, so long runs of text cost a fraction of a table lookup per byte;
// 16 bytes through the byte table turn the register into the CRC at the end.
FOLDTARGET std::uint16_t crcfolded(std::uint16_t icrc, const unsigned char* icp, std::size_t icnt) {
  Lanes lanes;
  lanes.start(icrc, load(icp), load(icp + 16), load(icp + 32), load(icp + 48));
  icp += 64;
  icnt -= 64;
  for (; icnt >= 64; icp += 64, icnt -= 64) lanes.add(load(icp), load(icp + 16), load(icp + 32), load(icp + 48));
  __m128i x = lanes.one();
  for (; icnt >= 16; icp += 16, icnt -= 16) x = _mm_xor_si128(times(x, by<128>()), load(icp));
  unsigned char reg[16];
  store(x, reg);
  return crcsliced(crcsliced(0, reg, sizeof reg), icp, icnt);
}

const bool canfold = CPU_HAS(PCLMULQDQ, "pclmul") && CPU_HAS(SSSE3, "ssse3");

// The same folding on 256-bit registers where the CPU has VPCLMULQDQ: each
// register holds two 16-byte lanes, so a step folds 128 bytes in eight
// lanes, about twice the rate. The lanes are then folded into one in their
// order and the rest goes as above.
#define WIDETARGET __attribute__((target("vpclmulqdq,avx2,pclmul,ssse3")))

WIDETARGET inline __m256i fold2(__m256i x, __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x11), _mm256_clmulepi64_epi128(x, k, 0x00));
}

const bool canwide = canfold && CPU_HAS(AVX2, "avx2") && CPU_HAS(VPCLMULQDQ, "vpclmulqdq");

WIDETARGET inline __m256i raw(const unsigned char* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

// The line feeds among the 32 bytes v at q that do not end their line in
// exactly one CR LF; the two bytes before q must be there to read.
WIDETARGET inline __m256i badin(__m256i v, const unsigned char* q) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i cr1 = _mm256_cmpeq_epi8(raw(q - 1), cr), cr2 = _mm256_cmpeq_epi8(raw(q - 2), cr);
  return _mm256_andnot_si256(_mm256_andnot_si256(cr2, cr1), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
}

// With lines, the bytes are whole lines, and the loop also checks on the
// same loads that each line ends in exactly one CR LF: a large source then
// passes through here once, where the check and then the CRC took a pass
// each. False when some line end is not so; the CRC is then left alone.
template <bool lines>
WIDETARGET bool crcwide(std::uint16_t& crc, const unsigned char* icp, std::size_t icnt) {
  constexpr long long k1024 = static_cast<long long>(xpowmod(1024)), k1088 = static_cast<long long>(xpowmod(1088));
  const __m256i by1024 = _mm256_set_epi64x(k1088, k1024, k1088, k1024);
  const __m128i by128 = by<128>();
  const __m256i swap = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                       0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
  std::uint64_t bad = 0, before = 0;
  __m256i r0 = raw(icp), r1 = raw(icp + 32), r2 = raw(icp + 64), r3 = raw(icp + 96);
  if (lines) {
    bad |= badends(equal64(r0, r1, lf), equal64(r0, r1, cr), before);
    bad |= badends(equal64(r2, r3, lf), equal64(r2, r3, cr), before);
  }
  __m256i x0 = _mm256_xor_si256(_mm256_shuffle_epi8(r0, swap),
                                _mm256_set_epi64x(0, 0, static_cast<long long>(std::uint64_t{crc} << 48), 0));
  __m256i x1 = _mm256_shuffle_epi8(r1, swap), x2 = _mm256_shuffle_epi8(r2, swap), x3 = _mm256_shuffle_epi8(r3, swap);
  icp += 128;
  icnt -= 128;
  if (bad) return false;
  while (icnt >= 128) {
    r0 = raw(icp), r1 = raw(icp + 32), r2 = raw(icp + 64), r3 = raw(icp + 96);
    if (lines) {
      // Past the first block the two bytes before each one are at hand:
      // loaded one and two bytes back, they show the line ends that are
      // not one CR LF in a few vector operations, cheaper than masks of
      // the line feeds and CRs (measured: see BENCHMARKS.md, "Line ends
      // checked in the CRC's folding").
      const __m256i b = _mm256_or_si256(_mm256_or_si256(badin(r0, icp), badin(r1, icp + 32)),
                                        _mm256_or_si256(badin(r2, icp + 64), badin(r3, icp + 96)));
      // Lines with other ends are counted another way: no use folding on.
      if (!_mm256_testz_si256(b, b)) return false;
    }
    x0 = _mm256_xor_si256(fold2(x0, by1024), _mm256_shuffle_epi8(r0, swap));
    x1 = _mm256_xor_si256(fold2(x1, by1024), _mm256_shuffle_epi8(r1, swap));
    x2 = _mm256_xor_si256(fold2(x2, by1024), _mm256_shuffle_epi8(r2, swap));
    x3 = _mm256_xor_si256(fold2(x3, by1024), _mm256_shuffle_epi8(r3, swap));
    icp += 128;
    icnt -= 128;
  }
  if (lines) {
    // The rest, under 128 bytes, has at least 128 checked bytes before it.
    const char* const checked = reinterpret_cast<const char*>(icp) - 2;
    for (const char *q = checked + 2, *e = q + icnt; q < e; ++q)
      if (*q == '\n' && !crlfend(checked, q)) bad = 1;
    if (bad) return false;
  }
  // The lanes are folded into one in their order, and the rest goes as in
  // crcfolded.
  const __m128i lanes[8] = {_mm256_castsi256_si128(x0), _mm256_extracti128_si256(x0, 1),
                            _mm256_castsi256_si128(x1), _mm256_extracti128_si256(x1, 1),
                            _mm256_castsi256_si128(x2), _mm256_extracti128_si256(x2, 1),
                            _mm256_castsi256_si128(x3), _mm256_extracti128_si256(x3, 1)};
  __m128i x = lanes[0];
  for (int i = 1; i < 8; ++i) x = _mm_xor_si128(times(x, by128), lanes[i]);
  for (; icnt >= 16; icp += 16, icnt -= 16) x = _mm_xor_si128(times(x, by128), load(icp));
  unsigned char reg[16];
  store(x, reg);
  crc = crcsliced(crcsliced(0, reg, sizeof reg), icp, icnt);
  return true;
}

#endif

}  // namespace

std::uint16_t updcrc(std::uint16_t icrc, const unsigned char* icp, std::size_t icnt) {
#if SEGRAKER_FOLDING
  // Below a few blocks the table is quicker than setting up the folding.
  if (icnt >= 256 && canwide) {
    crcwide<false>(icrc, icp, icnt);
    return icrc;
  }
  if (icnt >= 256 && canfold) return crcfolded(icrc, icp, icnt);
#endif
  return crcsliced(icrc, icp, icnt);
}

bool updcrcverbatim(std::uint16_t& icrc, const unsigned char* icp, std::size_t icnt) {
#if SEGRAKER_FOLDING
  if (icnt >= 256 && canwide) return crcwide<true>(icrc, icp, icnt);
#endif
  if (!allverbatim(icp, icnt)) return false;
  icrc = updcrc(icrc, icp, icnt);
  return true;
}

namespace {

// A carry-less product of two polynomials of degree below 16, modulo P:
// its upper half folded back in through the tables (crcslice[k][h] is h
// times x^(16 + 8k) modulo P).
constexpr std::uint16_t reduced(std::uint32_t p) {
  return static_cast<std::uint16_t>(p ^ crcslice[0][(p >> 16) & 0xFF] ^ crcslice[1][p >> 24]);
}

// a times b modulo P. No branch depends on the operands, so a combine does
// not stall on mispredicted ones.
constexpr std::uint16_t mulmod(std::uint16_t a, std::uint16_t b) {
  std::uint32_t p = 0;
  for (int bit = 0; bit < 16; ++bit) p ^= (std::uint32_t{a} << bit) & (0u - ((b >> bit) & 1u));
  return reduced(p);
}

// xbytes[k] is x^(8 * 2^k) modulo P: moving a CRC on by 2^k bytes.
constexpr std::array<std::uint16_t, 64> makexbytes() {
  std::array<std::uint16_t, 64> t{};
  t[0] = 0x100;
  for (int k = 1; k < 64; ++k) t[k] = mulmod(t[k - 1], t[k - 1]);
  return t;
}

constexpr std::array<std::uint16_t, 64> xbytes = makexbytes();

#if SEGRAKER_FOLDING
// The same with the carry-less product in one instruction: a combine comes
// at every run of an extract, two to a run, and this makes it a few cycles.
FOLDTARGET std::uint16_t shiftclmul(std::uint16_t crc, std::uint64_t lenb) {
  for (; lenb; lenb &= lenb - 1) {
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(crc), _mm_cvtsi32_si128(xbytes[std::countr_zero(lenb)]), 0);
    crc = reduced(static_cast<std::uint32_t>(_mm_cvtsi128_si32(product)));
  }
  return crc;
}
#endif

}  // namespace

std::uint16_t crc16combine(std::uint16_t crca, std::uint16_t crcb, std::uint64_t lenb) {
  // With a zero start and no final xor the CRC is linear: appending B
  // multiplies A's part by x^(8 lenb) and adds B's CRC; the power is the
  // product of the tabled ones for the bits of lenb.
#if SEGRAKER_FOLDING
  if (canfold) return static_cast<std::uint16_t>(shiftclmul(crca, lenb) ^ crcb);
#endif
  for (; lenb; lenb &= lenb - 1) crca = mulmod(crca, xbytes[std::countr_zero(lenb)]);
  return static_cast<std::uint16_t>(crca ^ crcb);
}

std::uint16_t updcrclines(std::uint16_t crc, const unsigned char* p, std::size_t n) {
  if (updcrcverbatim(crc, p, n)) return crc;
  // The lines are written out with CR LF ends into a buffer that goes
  // through the folding a piece at a time, not through the table line by
  // line (measured: see BENCHMARKS.md, "A list with other line ends").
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
