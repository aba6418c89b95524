// The one rule for line ends. A line ends at its line feed; the run of CRs
// just before it belongs to the line end, and the extract writes every line
// end as a single CR LF. A line already ending in exactly one CR LF (as a
// distributed list's lines do) can therefore go out byte for byte: it is
// "verbatim". Every test of that rule, a line at a time, 64 bytes at a time
// or over a whole run, is written here, and so is the passing over a count
// of whole lines that a nodediff's copies and deletions make.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(SEGRAKER_PORTABLE)
#include <immintrin.h>

// The bytes of the 64 in a and b (a first) that equal those of c, a bit each.
__attribute__((target("avx2"))) inline std::uint64_t equal64(__m256i a, __m256i b, __m256i c) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, c))) |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, c)))} << 32;
}
#endif

// Whether the line feed at lf ends the line that starts at start in exactly
// one CR LF.
inline bool crlfend(const char* start, const char* lf) {
  return lf - start >= 1 && lf[-1] == '\r' && (lf - start == 1 || lf[-2] != '\r');
}

// True when line (one line, with its line feed) can go out as it stands.
// Inline: the scan asks it of every line it passes over.
inline bool verbatim(std::string_view line) {
  return !line.empty() && line.back() == '\n' && crlfend(line.data(), line.data() + line.size() - 1);
}

// The line without its trailing run of CR and LF.
inline std::string_view linebody(std::string_view line) {
  std::size_t k = line.size();
  while (k > 0 && (line[k - 1] == '\r' || line[k - 1] == '\n')) --k;
  return line.substr(0, k);
}

// The same rule for 64 bytes at a time: the line feeds among them that do
// not end their line in exactly one CR LF. lfs and crs mark the line feeds
// and CRs of the 64 bytes; before holds in bit 0 whether the byte just
// before them is a CR and in bit 1 the byte before that, and is moved on to
// the next 64. Bytes are taken to follow a line end where before starts at 0.
inline std::uint64_t badends(std::uint64_t lfs, std::uint64_t crs, std::uint64_t& before) {
  const std::uint64_t cr1 = (crs << 1) | (before & 1);
  const std::uint64_t cr2 = (crs << 2) | ((before & 1) << 1) | ((before >> 1) & 1);
  before = (crs >> 63) | (((crs >> 62) & 1) << 1);
  return lfs & (~cr1 | cr2);
}

// True when every line feed in the n bytes at p, which are whole lines,
// ends its line in exactly one CR LF.
bool allverbatim(const unsigned char* p, std::size_t n);

// What a copy of a list needs to know of the n bytes at p, which start at
// a line's start, in one pass: where the first line that starts with the
// byte end begins (n when none does), and whether every line feed before
// that ends its line in exactly one CR LF.
struct ListSpan {
  std::size_t stop;
  bool verbatim;
};
ListSpan listspan(const char* p, std::size_t n, unsigned char end);

// Passes over at most lines whole lines at the start of bytes, which start
// at a line's start: returns their length and takes their number off lines.
// Stops before a line that starts with the end-of-file byte (setting
// eofline), and at a line that bytes hold no line feed of.
std::size_t passlines(std::string_view bytes, std::uint64_t& lines, bool& eofline);

// The line feeds among bytes: the lines -v numbers as it passes over them.
std::uint64_t countlines(std::string_view bytes);

// One line that arrives in pieces, told apart into its data and its line
// end, so that a line longer than any buffer is never held whole. CRs at
// the end of a piece are held back, as a count, until the next piece shows
// whether data follows them (then they were data) or the line feed (then
// they were part of the line end). out(bytes) receives the data, in order,
// and answers false when it could not take it.
template <class Out>
class LinePieces {
 public:
  explicit LinePieces(Out out) : out_(std::move(out)) {}

  // The next bytes of the line; only the last piece may hold its line feed,
  // as its last byte. False when out refused some of the data.
  bool put(std::string_view piece) {
    const std::string_view body = linebody(piece);
    if (body.empty() && !piece.ends_with('\n')) {
      heldcr_ += piece.size();  // only CRs so far
      return true;
    }
    bool ok = true;
    if (!body.empty()) ok = release() && out_(body);
    const std::string_view rest = piece.substr(body.size());
    heldcr_ = rest.ends_with('\n') ? 0 : rest.size();
    return ok;
  }

  // Ends the line with one CR LF.
  bool end() {
    heldcr_ = 0;
    return out_(std::string_view("\r\n"));
  }

  // Ends a line that has no line feed as it stands: CRs held back are data.
  bool endasis() { return release(); }

 private:
  bool release() {
    static constexpr char crs[] = "\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r";
    bool ok = true;
    for (; heldcr_ > 0 && ok; heldcr_ -= std::min(heldcr_, sizeof crs - 1))
      ok = out_(std::string_view(crs, std::min(heldcr_, sizeof crs - 1)));
    heldcr_ = 0;
    return ok;
  }

  Out out_;
  std::size_t heldcr_ = 0;
};
