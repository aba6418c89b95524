// Passing over the lines of the source that cannot matter, many at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "selection.h"

// The length of the whole lines at the start of bytes that can be passed
// over: each with a first byte not in stops and, with asis, ending in one CR
// LF (see verbatim). Stops at the first other line, at a line without its
// line feed, or once about most bytes have been looked at. stops must hold
// the end-of-file byte.
std::size_t skiplines(std::string_view bytes, const StopSet& stops, bool asis,
                      std::size_t most = static_cast<std::size_t>(-1));

// The same with memchr alone, for CPUs without SSE2.
std::size_t skiplinesportable(std::string_view bytes, const StopSet& stops, bool asis,
                              std::size_t most = static_cast<std::size_t>(-1));

// The same through one body of skiplines, or the best below it that the
// CPU has: all give the same answer, and a test can try each.
enum class SkipBody { portable, sse2, avx2 };
std::size_t skiplineswith(SkipBody body, std::string_view bytes, const StopSet& stops, bool asis,
                          std::size_t most = static_cast<std::size_t>(-1));

// Passes over at most lines whole lines at the start of bytes, which start
// at a line's start: returns their length and takes their number off lines.
// Stops before a line that starts with the end-of-file byte (setting
// eofline), and at a line that bytes hold no line feed of.
std::size_t passlines(std::string_view bytes, std::uint64_t& lines, bool& eofline);
