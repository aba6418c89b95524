// The checksummed writer: CR LF line ends and the running CRC-16 of the extract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The running CRC of everything written through cfputs, cfputline,
// cfputrun and a LinePieces counted into it.
extern std::uint16_t crc;

// While a Handoff lives, what the writers below put to its stream goes out
// through a thread of its own, in blocks, while the caller goes on (the
// rules of the hand-off are written down in writer.cpp). A write error
// shows at a later write or at finish().
class Handoff {
 public:
  // Starts the hand-off for stream, after flushing what it holds; ok()
  // tells whether that worked.
  explicit Handoff(std::FILE* stream);
  // Finishes the hand-off if finish() has not.
  ~Handoff();
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  bool ok() const { return ok_; }

  // Waits until everything is written and ends the hand-off; false when a
  // write failed (errno tells why).
  bool finish();

 private:
  bool ok_ = false;
  bool mine_ = false;  // this one runs the hand-off
};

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
// Inline: the scan asks it of every line it passes over.
inline bool verbatim(std::string_view line) {
  return line.ends_with("\r\n") && (line.size() == 2 || line[line.size() - 3] != '\r');
}

// Writes one source line with its line end made a single CR LF (added when
// the line has none); bytes inside the line, a lone CR among them, are kept.
// Adds it to crc; returns -1 if the write failed.
int cfputline(std::string_view line, std::FILE* stream);

// Writes text that is already as the extract needs it (every line ended by
// one CR LF) and adds it to crc; returns -1 if the write failed. With
// runcrc, also sets it to the CRC of text alone (from 0), taken in the same
// pass, for a caller that needs the CRC of the same bytes elsewhere.
int cfputrun(std::string_view text, std::FILE* stream, std::uint16_t* runcrc = nullptr);

// The line without its trailing run of CR and LF.
std::string_view linebody(std::string_view line);

// Writes one source line that arrives in pieces, as cfputline writes a
// whole one: a line longer than any buffer is never held whole. CRs at the
// end of a piece are held back, as a count, until the next piece shows
// whether they are data or part of the line end.
class LinePieces {
 public:
  // The line goes to stream, or nowhere when it is null, and into the CRC
  // at into, or none when that is null (line 1 is in no CRC).
  LinePieces(std::FILE* stream, std::uint16_t* into) : stream_(stream), into_(into) {}

  // The next bytes of the line; only the last piece may hold its line
  // feed, as its last byte. Returns -1 if a write failed.
  int put(std::string_view piece);

  // Ends the line with one CR LF. Returns -1 if a write failed.
  int end();

  // Ends a line that has no line feed as it stands: CRs held back are data.
  int endasis();

 private:
  int out(std::string_view bytes);

  std::FILE* stream_;
  std::uint16_t* into_;
  std::size_t heldcr_ = 0;
};
