// The list that -w keeps, written as the hub publishes a list: every line
// end one CR LF, nothing after the line that starts with the end-of-file
// byte, and that byte alone at the end when the list read ended with one.
// So the kept list compares equal (cmp, checksums) with the hub's, and its
// bytes give the CRC its first line states.
#pragma once

#include <cstddef>
#include <string_view>

#include "read/reader.h"
#include "write/sink.h"

class KeptList : public Tap {
 public:
  // Writes to out, which must outlive this.
  explicit KeptList(Sink& out) : out_(out) {}

  // The next bytes of the list, in order, in pieces of any size.
  bool take(std::string_view bytes) override;

  // Ends the list: a last line without a line feed stays as it stands (as
  // the CRC counts it), and the end-of-file byte follows when the list had
  // a line that starts with it, or when sourceended says the list it was made
  // from had one (a nodediff gives the list without it). False when a write
  // failed.
  bool finish(bool sourceended = false);

  // Whether the list had a line that starts with the end-of-file byte.
  bool sawend() const { return ended_; }

 private:
  bool takepiece(std::string_view bytes);
  bool lines(const char* p, const char* e, bool verbatim);
  bool release();

  Sink& out_;
  bool atstart_ = true;      // the next byte starts a line
  std::size_t heldcr_ = 0;   // CRs at the end of the bytes so far, inside a line
  bool ended_ = false;       // a line that starts with the end-of-file byte was met
};
