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

// For a Zone, Region or Host line, sets text to its 79-column display and
// returns the character that ends it on the screen ('\n' for a Zone line,
// '\r' otherwise, so the next status line overwrites it). Returns 0 for any
// other line.
char progresstext(std::string_view line, std::string& text);

