// The checksummed writer: CR LF line ends and the running CRC-16 of the extract.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// CRC-16 with polynomial 0x1021, MSB first (the nodelist CRC, XMODEM's
// parameters when started from 0).
extern const std::array<std::uint16_t, 256>& crctab;

// The running CRC of everything written through cfputs and cfputline.
extern std::uint16_t crc;

// Returns icrc advanced over icnt bytes at icp.
std::uint16_t updcrc(std::uint16_t icrc, const unsigned char* icp, std::size_t icnt);

// Rewrites s in place: every run of CR and/or LF becomes one CR LF.
void lf_to_crlf(std::string& s);

// Writes s. Returns -1 if the write failed, otherwise the code of the last
// character as an unsigned byte, or 0 for an empty text.
int myfputs(std::string_view s, std::FILE* stream);

// Writes s with its line ends made CR LF, adding it to crc (also when the
// write fails). Returns what myfputs returns.
int cfputs(std::string_view s, std::FILE* stream);

// Writes one source line with its line end made a single CR LF (added when
// the line has none); bytes inside the line, a lone CR among them, are kept.
// Adds it to crc; returns -1 if the write failed.
int cfputline(std::string_view line, std::FILE* stream);

// Writes text that is already as the extract needs it (every line ended by
// one CR LF) and adds it to crc; returns -1 if the write failed.
int cfputrun(std::string_view text, std::FILE* stream);

// The line without its trailing run of CR and LF.
std::string_view linebody(std::string_view line);
