// The checksummed writer: CR LF line ends and the running CRC-16 of the extract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The running CRC of everything written through cfputs, cfputline,
// cfputrun and a counted LinePieces.
extern std::uint16_t crc;

// Rewrites s in place: every run of CR and/or LF becomes one CR LF.
void lf_to_crlf(std::string& s);

// Writes s. Returns -1 if the write failed, otherwise the code of the last
// character as an unsigned byte, or 0 for an empty text.
int myfputs(std::string_view s, std::FILE* stream);

// Writes s with its line ends made CR LF, adding it to crc (also when the
// write fails). Returns what myfputs returns.
int cfputs(std::string_view s, std::FILE* stream);

// True when a source line already ends as the extract needs: in exactly one
// CR LF, so it can go out byte for byte.
bool verbatim(std::string_view line);

// Writes one source line with its line end made a single CR LF (added when
// the line has none); bytes inside the line, a lone CR among them, are kept.
// Adds it to crc; returns -1 if the write failed.
int cfputline(std::string_view line, std::FILE* stream);

// Writes text that is already as the extract needs it (every line ended by
// one CR LF) and adds it to crc; returns -1 if the write failed.
int cfputrun(std::string_view text, std::FILE* stream);

// The line without its trailing run of CR and LF.
std::string_view linebody(std::string_view line);

// Writes one source line that arrives in pieces, as cfputline writes a
// whole one: a line longer than any buffer is never held whole. CRs at the
// end of a piece are held back, as a count, until the next piece shows
// whether they are data or part of the line end.
class LinePieces {
 public:
  // counted: whether the line goes into crc (every line but line 1).
  LinePieces(std::FILE* stream, bool counted) : stream_(stream), counted_(counted) {}

  // The next bytes of the line; only the last piece may hold its line
  // feed, as its last byte. Returns -1 if a write failed.
  int put(std::string_view piece);

  // Ends the line with one CR LF. Returns -1 if a write failed.
  int end();

 private:
  int out(std::string_view bytes);

  std::FILE* stream_;
  bool counted_;
  std::size_t heldcr_ = 0;
};
