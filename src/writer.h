// The checksummed writer: CR LF line ends and the running CRC-16 of the extract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "lineends.h"

// The running CRC of everything written through cfputs, cfputline,
// cfputrun and a PieceWriter counted into it.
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

// Writes one source line with its line end made a single CR LF (added when
// the line has none); bytes inside the line, a lone CR among them, are kept.
// Adds it to crc; returns -1 if the write failed.
int cfputline(std::string_view line, std::FILE* stream);

// Writes text that is already as the extract needs it (every line ended by
// one CR LF) and adds it to crc; returns -1 if the write failed. With
// runcrc, also sets it to the CRC of text alone (from 0), taken in the same
// pass, for a caller that needs the CRC of the same bytes elsewhere.
int cfputrun(std::string_view text, std::FILE* stream, std::uint16_t* runcrc = nullptr);

// A LinePieces output that writes to stream and, with crcstate, advances
// it over what is written (line 1 goes in no CRC).
struct PieceWriter {
  std::FILE* stream;
  std::uint16_t* crcstate;
  bool operator()(std::string_view bytes) const;
};
