// The source's own CRC: what its first line states, and whether the rest
// holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lineends.h"

// The CRC that the source's first line states: its last five characters
// before the line end, when they are five digits; none otherwise (and
// none when the source has no first line). The line may come in pieces of
// any length; memory stays fixed.
class StatedCrc {
 public:
  StatedCrc() = default;
  StatedCrc(const StatedCrc&) = delete;
  StatedCrc& operator=(const StatedCrc&) = delete;

  // The next bytes of line 1; only the last piece may hold its line feed,
  // as its last byte.
  void add(std::string_view piece) {
    any_ = true;
    line_.put(piece);
  }

  std::optional<unsigned> value() const;

 private:
  // Keeps the last five bytes of the line's data.
  struct Keep {
    std::string* last;
    bool operator()(std::string_view data) const;
  };

  bool any_ = false;  // whether there is a first line
  std::string last_;
  LinePieces<Keep> line_{Keep{&last_}};
};

// The CRC that firstline states, as StatedCrc finds it.
std::optional<unsigned> statedcrc(std::optional<std::string_view> firstline);

// True when the source holds the CRC its first line states.
bool crcholds(std::uint16_t computed, std::optional<unsigned> stated);

