// The selection rules: which lines of the source go into the extract, and
// which lines the scan must look at for that and for the progress display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "criteria.h"

// 1 when linetst1 is a prefix of inputline, else 0. Case-sensitive.
int linetest(std::string_view linetst1, std::string_view inputline);

// A line that starts with this byte ends the source; anywhere else it is data.
constexpr unsigned char eofbyte = 0x1A;

// True for the Zone, Region and Host lines that the progress display shows.
// line may be cut after its third byte.
bool displayed(std::string_view line);

// The lines that a scan must stop at, by their first bytes. A byte that is
// there only because a key starts with it stops only a line that may start
// with one of the keys, as far as the line's first eight bytes tell: a scan
// for one net then passes over the Host lines of every other net.
struct StopSet {
  bool has[256] = {};
  // The same set as two rows of bits for a vector lookup: bit k of
  // rows[0][n] is byte 16k + n, of rows[1][n] byte 128 + 16k + n.
  unsigned char rows[2][16] = {};
  bool keyonly[256] = {};

  // The same set once more as the few first bytes that a vector compares
  // each line start with: those that stop every line (any), and, of a byte
  // that stops only the lines of a key, the pairs of the keys' first two
  // bytes (pairs), which pass over the Hub lines where a net's Host line is
  // looked for. many when they are more than fit here.
  struct Leads {
    unsigned char any[4] = {};
    unsigned char pairs[2][2] = {};
    int nany = 0, npairs = 0;
    bool many = false;
  } leads;

  // A line starting with c stops the scan, whatever follows.
  void add(unsigned char c) {
    setbit(c);
    always_[c] = true;
    keyonly[c] = false;
    leadany(c);
  }

  // A line that may start with key stops the scan.
  void addkey(std::string_view key);

  // Whether the line that starts at p, with e the end of the bytes at hand,
  // is one to stop at.
  bool stopsat(const char* p, const char* e) const {
    const auto c = static_cast<unsigned char>(*p);
    return has[c] && (!keyonly[c] || maystartkey(p, e));
  }

  // Whether the line at p may start with a key of addkey; true when fewer
  // than eight bytes are at hand to tell.
  bool maystartkey(const char* p, const char* e) const;

 private:
  void setbit(unsigned char c) {
    has[c] = true;
    rows[c >> 7][c & 0x0F] = static_cast<unsigned char>(rows[c >> 7][c & 0x0F] | 1u << ((c >> 4) & 7));
  }
  void leadany(unsigned char c);
  void leadpair(unsigned char first, unsigned char second);

  struct Prefix {
    std::uint64_t bytes = 0, mask = 0;
  };
  static constexpr int mostkeys = 16;
  bool always_[256] = {};
  Prefix keys_[mostkeys];
  int nkeys_ = 0;
};

// What one line of the source puts into the extract, in this order.
enum Action : unsigned {
  closebefore = 1,  // a ";" line ending the segment before
  copyline = 2,     // the line itself
  closeafter = 4,   // a ";" line after it (a Zone line written as context)
};

// The two-state machine that decides, line by line, what goes into the
// extract: searching for a line that opens a segment, or copying one.
class Selector {
 public:
  explicit Selector(const Criteria& c);

  // The Action bits for a line that is not empty. Only the line's first
  // headsize() bytes are looked at, so a longer line may be cut there.
  unsigned select(std::string_view line);

  // How much of a line select() needs: the longest key, and a Zone line's
  // number one byte longer than the longest zone qualifier (a longer zone
  // number matches no qualifier, however it goes on).
  std::size_t headsize() const { return headsize_; }

  // Which lines can matter now, by their first byte. The rule the set obeys:
  // a line whose first byte is not in it is one that select() passes over
  // without a change of state (held criteria included) and that, while
  // searching, writes nothing, and while copying, is written as it stands;
  // with shown, it is also one that the display does not show. The
  // end-of-file byte is always in it.
  StopSet stops(bool shown) const;

  bool copying() const { return !flag_; }
  Kind activekind() const { return active_; }

  // For each criterion of the command line (indexed like Criteria::typed),
  // whether some line so far would open its segment: its key, in its zone
  // when it has one, whether or not another segment already took the line.
  // A bare number is held by any of its three entries.
  const std::vector<bool>& held() const { return held_; }

 private:
  bool zonecontext() const;
  // Whether line would open the segment of e in the current zone.
  bool opens(const Entry& e, std::string_view line) const;
  void markheld(std::string_view line);

  const Criteria& crit_;
  bool flag_ = true;  // true while searching
  Kind active_{};     // kind of the entry that opened the current segment; none before the first
  std::size_t endwords_ = 1;  // of the keywords of kinds[], how many end it
  std::string curzone_ = "0";  // cut to zonekeep_ bytes
  std::size_t zonekeep_ = 1;
  std::size_t headsize_ = 0;
  bool keystart_[256] = {};  // first bytes of the keys that can open a segment
  std::vector<bool> held_;
  std::size_t unheld_ = 0;   // criteria not held yet
};
