// CRC-16 with polynomial 0x1021, most significant bit first: the nodelist
// CRC, which is CRC-16/XMODEM when started from 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Entry b is the CRC of the single byte b from a zero register.
extern const std::array<std::uint16_t, 256>& crctab;

// Returns icrc advanced over icnt bytes at icp.
std::uint16_t updcrc(std::uint16_t icrc, const unsigned char* icp, std::size_t icnt);

// The CRC of A followed by B, from A's CRC, B's CRC (both from 0) and B's
// length; one multiplication modulo P per bit set in lenb.
std::uint16_t crc16combine(std::uint16_t crca, std::uint16_t crcb, std::uint64_t lenb);

// Returns icrc advanced over icnt bytes of whole lines (a last one may lack
// its line feed, and counts as it stands), each line's end counted as one
// CR LF, as the nodelist format counts a list with LF ends.
std::uint16_t updcrclines(std::uint16_t icrc, const unsigned char* icp, std::size_t icnt);

// Advances icrc over icnt bytes of whole lines and returns true when every
// line in them ends in exactly one CR LF; otherwise returns false and
// leaves icrc alone. One pass where the CPU folds 256 bits at a time.
bool updcrcverbatim(std::uint16_t& icrc, const unsigned char* icp, std::size_t icnt);
