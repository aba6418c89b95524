// A list's lines as the tables of -o see them: each node line in its
// fields, placed in its zone, region, net and hub, with its text as UTF-8
// and its flags one by one. The database and the JSON Lines file both read
// the list through this, so that the two give the same rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "listbytes.h"

// The longest line a table takes (a node line is a few hundred bytes at
// most; readers cut or drop one over 157): a longer one is left out, so
// that memory stays fixed.
constexpr std::size_t longestline = 64 * 1024;

// Where a line stands in the list: the Zone, Region, Host and Hub lines
// before it set these. -1 is a number the line that set it did not write
// as one (stored as NULL).
struct Place {
  long zone = 0;
  long region = 0;
  long net = 0;
  long hub = 0;
};

// One node line (a Zone, Region, Host, Hub, Pvt, Hold, Down or plain node
// line, or a line of another keyword, kept as written), its raw fields
// pointing into the line.
struct NodeLine {
  std::string_view keyword, name, location, sysop, phone, speed, flags;
  long zone = 0, region = 0, net = 0, hub = 0;
  long node = 0;     // 0 for a Zone, Region or Host line; -1 when not a number
  long speedvalue;   // the speed as a number, -1 when it is none
};

// The number a field writes: its decimal digits (at most nine), or -1.
long fieldnumber(std::string_view field);

// Reads the lines of a list in order and keeps their place.
class NodeLines {
 public:
  // Whether line (without its line end) is a node line: not empty, not a
  // comment. Sets row to its fields and place and moves the place on.
  bool read(std::string_view line, NodeLine& row);

  const Place& place() const { return place_; }
  void setplace(const Place& p) { place_ = p; }

 private:
  Place place_;
};

// Whether bytes are valid UTF-8 (ASCII is).
bool isutf8(std::string_view bytes);

// Appends the text of bytes to out as UTF-8: as they are where utf8 says
// the line they come from is UTF-8, else each byte above 127 as the
// character of code page 437 that it is. With spaces, underscores become
// spaces, as a reader shows them.
void appendtext(std::string& out, std::string_view bytes, bool utf8, bool spaces = false);

// Calls f(flag, value, user) for each flag of flags as written, in order:
// flag is what stands before its first colon, value what follows it (empty
// when there is none), user whether it comes after the U that begins the
// user flags. Empty flags and the U itself are none.
template <class F>
void eachflag(std::string_view flags, F f) {
  bool user = false;
  while (!flags.empty()) {
    const std::size_t comma = flags.find(',');
    const std::string_view item = flags.substr(0, comma);
    flags = comma == std::string_view::npos ? std::string_view() : flags.substr(comma + 1);
    if (item.empty()) continue;
    if (item == "U") {
      user = true;
      continue;
    }
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      f(item, std::string_view(), user);
    } else {
      f(item.substr(0, colon), item.substr(colon + 1), user);
    }
  }
}

// What the tables say of the list as a whole, from its first line.
struct ListHead {
  std::string network;        // the header's first word after ;A, lowercased; else the source's name without extension
  std::string header;         // the first line as text
  std::optional<int> day, year;  // as the first line states them
  std::optional<unsigned> crc;   // the CRC the first line states
};

// The head of the list whose first line (without its line end) is first;
// sourcename names the list where the header names no network.
ListHead listhead(std::string_view first, std::string_view sourcename);

// Cuts a list's bytes, in pieces of any size, into its lines without their
// line ends (the run of CRs before each line feed), numbered from 1 as -v
// numbers them, up to the line that starts with the end-of-file byte. A
// line over longestline is counted but not handed on.
class LineCutter {
 public:
  // Calls f(line, number) for each whole line in bytes; false as soon as
  // f returns false.
  template <class F>
  bool take(std::string_view bytes, F&& f) {
    while (!bytes.empty() && !ended_) {
      const void* found = std::memchr(bytes.data(), '\n', bytes.size());
      if (!found) {
        keep(bytes);
        return true;
      }
      const auto n = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
      std::string_view line = bytes.substr(0, n);
      if (!carry_.empty() || skipping_) {
        keep(line);
        line = carry_;
      }
      bytes.remove_prefix(n + 1);
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!whole(line, f)) return false;
    }
    return true;
  }

  // The last line, when the list ends without a line feed (it then keeps
  // any CRs at its end: there is no line end for them to belong to).
  template <class F>
  bool finish(F&& f) {
    if (ended_ || (carry_.empty() && !skipping_)) return true;
    return whole(std::string_view(carry_), f);
  }

  std::uint64_t lines() const { return number_; }
  std::uint64_t toolong() const { return toolong_; }  // lines left out for their length
  std::uint64_t firsttoolong() const { return firstlong_; }
  bool ended() const { return ended_; }  // the end-of-file line came

 private:
  void keep(std::string_view part) {
    if (carry_.empty() && !skipping_ && !part.empty()) first_ = part[0];
    if (skipping_) return;
    // A few CRs more than the longest line, which may be its line end.
    if (carry_.size() + part.size() > longestline + 64) {
      skipping_ = true;
      carry_.clear();
      carry_.shrink_to_fit();
      return;
    }
    carry_.append(part);
  }

  template <class F>
  bool whole(std::string_view line, F& f) {
    const bool skipped = skipping_;
    const char first = skipped || !carry_.empty() ? first_ : (line.empty() ? '\0' : line[0]);
    skipping_ = false;
    if (first == static_cast<char>(eofbyte)) {
      ended_ = true;
      return true;
    }
    ++number_;
    bool ok = true;
    if (skipped || line.size() > longestline) {
      if (toolong_++ == 0) firstlong_ = number_;
    } else {
      ok = f(line, number_);
    }
    carry_.clear();
    return ok;
  }

  std::string carry_;      // a line begun in an earlier piece
  char first_ = 0;         // its first byte
  bool skipping_ = false;  // the rest of a line over longestline
  bool ended_ = false;
  std::uint64_t number_ = 0;
  std::uint64_t toolong_ = 0;
  std::uint64_t firstlong_ = 0;
};
