// The running display of the Zone, Region and Host lines passed by the scan.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Width of a progress line; the blanks that pad it also wipe the last one.
constexpr std::size_t screenwidth = 79;
extern const char spaces[screenwidth + 1];

// How much of a line the display needs: a line cut after this many bytes
// shows as the whole line does.
constexpr std::size_t displayhead = screenwidth + 1;

// Whether the line that starts at p, with n bytes of it at hand (or more:
// bytes past its line feed are not looked at), is one that the display
// shows: displayed() without a call of the C library to look for the first
// byte among three, for the scan, which asks it of every Zone, Region,
// Host and Hub line it passes. The tests hold it to displayed().
inline bool showsline(const char* p, std::size_t n) {
  if (n == 0) return false;
  switch (p[0]) {
    case 'Z':
    case 'R':
      return true;
    case 'H':
      return n > 2 && p[1] != '\n' && p[2] == 's';
    default:
      return false;
  }
}

// For a Zone, Region or Host line, sets text to its 79-column display and
// returns the character that ends it on the screen ('\n' for a Zone line,
// '\r' otherwise, so the next status line overwrites it). Returns 0 for any
// other line. The rule itself, character by character.
char progresstext(std::string_view line, std::string& text);

// The same as the screen's bytes, the 79 columns and the character that
// ends them, written to out, for the line that starts at p: the bytes up to
// its first line feed, or all n that are at hand from p. False, and nothing
// written, for a line that is not shown. Reads no more than displayhead
// bytes, and a block of them at a time where n allows.
bool progressline(const char* p, std::size_t n, char out[screenwidth + 1]);

// Where a scan that passes over many lines at a time puts the lines it
// passes that the display shows, in their order: each starts at p, with n
// bytes at hand from p and its line feed among them.
class ProgressSink {
 public:
  virtual void line(const char* p, std::size_t n) = 0;

 protected:
  ~ProgressSink() = default;
};
