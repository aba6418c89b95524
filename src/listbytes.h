// What the program knows of a nodelist's own bytes, beneath every rule that
// reads one: the byte that ends it, the keywords of the lines that open a
// zone, a region and a net, and which lines the progress display shows.
#pragma once

#include <string_view>

// A line that starts with this byte ends the source; anywhere else it is data.
constexpr unsigned char eofbyte = 0x1A;

// The keywords of the lines that open a zone, a region and a net.
constexpr std::string_view zoneword = "Zone", regionword = "Region", hostword = "Host";

// The first bytes of the lines that the display may show; displayed()
// tells which of them it does.
constexpr std::string_view displayfirst = "ZRH";

// True for the Zone, Region and Host lines that the progress display shows.
// line may be cut after its third byte.
inline bool displayed(std::string_view line) {
  return !line.empty() && displayfirst.find(line[0]) != std::string_view::npos &&
         (line[0] != 'H' || (line.size() > 2 && line[2] == 's'));
}
