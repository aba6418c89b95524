// The source's own CRC: what its first line states, what the rest holds,
// and which criteria found nothing in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "criteria.h"

// The CRC that the source's first line states: its last five characters
// before the line end, when they are five digits; none otherwise (and
// none when the source has no first line).
std::optional<unsigned> statedcrc(std::optional<std::string_view> firstline);

// True when the source holds the CRC its first line states.
bool crcholds(std::uint16_t computed, std::optional<unsigned> stated);

// The screen line that gives the verdict, with its line feed.
std::string crcverdict(std::uint16_t computed, std::optional<unsigned> stated);

// One screen line for each criterion of c that held[] marks as not found
// in the source, in command-line order; held is indexed like c.typed.
std::string notfound(const Criteria& c, const std::vector<bool>& held);
