// Passing over the lines of the source that cannot matter, many at a time,
// and the set of first bytes that tells the lines that may.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "progress.h"

// The lines that a scan must stop at, by their first bytes. A byte that is
// there only because a key starts with it stops only a line that may start
// with one of the keys, as far as the line's first eight bytes tell: a scan
// for one net then passes over the Host lines of every other net.
struct StopSet {
  bool has[256] = {};
  // The first bytes of the lines a vector body looks at, as two rows of
  // bits for a vector lookup: those of the set, and those of the lines
  // that the display shows when it is on (show). Bit k of rows[0][n] is
  // byte 16k + n, of rows[1][n] byte 128 + 16k + n.
  unsigned char rows[2][16] = {};
  bool keyonly[256] = {};
  bool shows = false;  // show() was called

  // The same once more as the few first bytes that a vector compares each
  // line start with: those that stop every line or that the display may
  // show (any), and, of a byte that stops only the lines of a key, the
  // pairs of the keys' first two bytes (pairs), which pass over the Hub
  // lines where a net's Host line is looked for. many when they are more
  // than fit here.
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

  // The lines that the display shows are looked at as well: skiplines
  // with a ProgressSink passes them and shows them there, and without one
  // stops at them.
  void show();

  // Whether the line that starts at p, with e the end of the bytes at hand,
  // is one to stop at.
  bool stopsat(const char* p, const char* e) const {
    const auto c = static_cast<unsigned char>(*p);
    return has[c] && (!keyonly[c] || maystartkey(p, e));
  }

  // Whether the line at p may start with a key of addkey; true when fewer
  // than eight bytes are at hand to tell.
  bool maystartkey(const char* p, const char* e) const;

  // Whether show() was called and the line at p is one the display shows.
  bool showsat(const char* p, const char* e) const {
    return shows && showsline(p, static_cast<std::size_t>(e - p));
  }

  // Whether a vector body looks at the lines that start with c.
  bool looksat(unsigned char c) const { return rows[c >> 7][c & 0x0F] & (1u << ((c >> 4) & 7)); }

 private:
  void setbit(unsigned char c) {
    has[c] = true;
    lookat(c);
  }
  void lookat(unsigned char c) {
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

// The length of the whole lines at the start of bytes that can be passed
// over: each with a first byte not in stops and, with asis, ending in one CR
// LF (see verbatim). Stops at the first other line, at a line without its
// line feed, or once about most bytes have been looked at. stops must hold
// the end-of-file byte. With shown, of a set that shows (StopSet::show),
// the lines passed that the display shows go to shown as they are passed,
// each once, and no line that is not passed; without it such a set stops
// at them too.
std::size_t skiplines(std::string_view bytes, const StopSet& stops, bool asis,
                      std::size_t most = static_cast<std::size_t>(-1), ProgressSink* shown = nullptr);

// The same with memchr alone, for CPUs without SSE2.
std::size_t skiplinesportable(std::string_view bytes, const StopSet& stops, bool asis,
                              std::size_t most = static_cast<std::size_t>(-1), ProgressSink* shown = nullptr);

// The same through one body of skiplines, or the best below it that the
// CPU has: all give the same answer and show the same lines, and a test
// can try each.
enum class SkipBody { portable, sse2, avx2 };
std::size_t skiplineswith(SkipBody body, std::string_view bytes, const StopSet& stops, bool asis,
                          std::size_t most = static_cast<std::size_t>(-1), ProgressSink* shown = nullptr);
