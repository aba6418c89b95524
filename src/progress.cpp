#include "progress.h"

#include <cstring>

#include "listbytes.h"

const char spaces[screenwidth + 1] =
    "                                                                               ";
static_assert(sizeof spaces == screenwidth + 1);

char progresstext(std::string_view line, std::string& text) {
  if (!displayed(line)) return 0;
  const char first = line[0];

  // The screen shows the line as a C string would: up to a NUL byte, less
  // its last character (the line feed, or of CR LF only the LF).
  if (const void* nul = std::memchr(line.data(), '\0', line.size()))
    line = line.substr(0, static_cast<const char*>(nul) - line.data());
  if (!line.empty()) line.remove_suffix(1);

  // Keyword, number and name: the first comma and every underscore become
  // spaces, and the third comma ends the text.
  text.assign(screenwidth, ' ');
  std::size_t n = 0;
  int commas = 0;
  for (char c : line) {
    if (n == screenwidth) break;
    if (c == ',') {
      if (++commas > 2) break;
      if (commas == 1) c = ' ';
    } else if (c == '_') {
      c = ' ';
    }
    text[n++] = c;
  }
  return first == 'Z' ? '\n' : '\r';
}
