// A plain model of applying a nodediff, for tests to hold the program's own
// streaming one against, and a seeded maker of small nodelists, edited
// nodelists and the nodediffs between them. Everything is held in memory and
// written for plainness, not speed: the lists in tests are small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Applied {
  int code;          // 0 when the diff applies, 10 when it does not follow the list, 11 when it is damaged
  std::string list;  // the new list; empty unless code is 0
};

// Applies diff to oldlist: code 0 and the new list, or 10 or 11 and an empty
// list. A diff that leaves old lines neither copied nor deleted, or gives a
// list that does not hold the CRC its first line states, is damaged.
Applied applydiff(const std::string& oldlist, const std::string& diff);

// Splits text at LF into lines that keep their own line ends; the last may have none, and "" has no lines.
std::vector<std::string> textlines(const std::string& text);

// The lines of a list or diff before its first line that starts with 0x1A.
std::vector<std::string> listlines(const std::string& text);

// The text before its first line that starts with 0x1A: a list as a diff can give it back.
std::string uptoeof(const std::string& text);

// CRC-16/XMODEM of the lines after the first, up to the 0x1A line, each LF or CR LF counted as CR LF.
std::uint16_t listcrc(const std::string& list);

// list with the last five characters of its first line (line end aside) set to its listcrc in five digits.
std::string stampcrc(const std::string& list);

// text as a hub publishes a list: each line that has a line feed ends in
// one CR LF (the run of CRs before its line feed being part of the line
// end), nothing from the first line that starts with 0x1A on, a last line
// without a line feed as it stands, and 0x1A at the end when the text had
// such a line or eof says so.
std::string hublist(const std::string& text, bool eof = false);

// A small made-up nodelist for day `day` with `nets` nets and a right CRC
// field, with CR LF or LF line ends and a 0x1A at the end when eof.
std::string makelist(std::uint32_t seed, int day, std::size_t nets, bool crlf, bool eof = true);

// list with about share of its lines deleted, changed or added all over it
// and a first line for newday with its CRC, keeping the list's 0x1A.
std::string editlist(const std::string& list, std::uint32_t seed, int newday, double share);

// A nodediff from oldlist to newlist less its 0x1A line, built on a longest
// common subsequence of lines; "" when oldlist has no first line.
std::string makediff(const std::string& oldlist, const std::string& newlist);
