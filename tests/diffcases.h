// Hand-written nodediffs and what applying each gives, for the plain model
// and for the program's own streaming applier alike.
#pragma once

#include <string>
#include <vector>

// Note: "\x1a" is always closed off as a literal of its own, since a hex
// escape runs on into any letter a to f after it.

struct ApplyCase {
  const char* what;
  std::string old;
  std::string diff;
  int code;
  std::string list;  // the new list when code is 0
};

// The CRCs in the first lines below are binascii.crc_hqx of the lines after
// the first, each line end made CR LF, from Python: the new list must hold
// what its first line states.
inline const std::string kThirteen = "H 36454\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n";

// The cases, in the order they were written.
inline const std::vector<ApplyCase>& applycases() {
  static const std::vector<ApplyCase> cases = {
      {"copy, delete and add in turn", "H\r\na\r\nb\r\nc\r\n",
       "H\r\nD1\r\nA1\r\nG 41486\r\nC1\r\nD1\r\nA1\r\nx\r\nC1\r\n", 0, "G 41486\r\na\r\nx\r\nc\r\n"},
      {"counts of many digits with leading zeros", kThirteen,
       "H 36454\r\nD00000000000000000000011\r\nA01\r\nG 52864\r\nC02\r\n", 0, "G 52864\r\n11\r\n12\r\n"},
      {"a copy of every line counts the first one", kThirteen, "H 36454\r\nC0013\r\n", 0, kThirteen},
      {"a copy of one line more than there are", kThirteen, "H 36454\r\nC14\r\n", 11, ""},
      {"a count that is 1 once wrapped at 64 bits", kThirteen, "H 36454\r\nC18446744073709551617\r\n", 11, ""},
      {"a count that is 1 once wrapped at 32 bits", kThirteen, "H 36454\r\nD4294967297\r\nC12\r\n", 11, ""},
      {"counts of 0 do nothing", "H 31565\r\na\r\n", "H 31565\r\nC0\r\nD0\r\nA0\r\nC2\r\nA000\r\n", 0,
       "H 31565\r\na\r\n"},
      {"a diff that ends after its first line", "H\r\na\r\n", "H\r\n", 11, ""},
      {"a diff of one line without LF", "H\r\na\r\n", "H", 11, ""},
      {"a diff of 0 bytes", "H\r\na\r\n", "", 11, ""},
      {"a diff that starts with 0x1A", "H\r\na\r\n", "\x1a" "H\r\nC2\r\n", 11, ""},
      {"a 0x1A line right after the first line", "H\r\na\r\n", "H\r\n" "\x1a" "C2\r\n", 11, ""},
      {"a 0x1A line ends the diff", "H 29044\r\na\r\nb\r\n", "H 29044\r\nC3\r\n" "\x1a" "D5\r\nnot a command\r\n", 0,
       "H 29044\r\na\r\nb\r\n"},
      {"a 0x1A line among the lines an A wants", "H\r\na\r\n", "H\r\nC2\r\nA2\r\nx\r\n" "\x1a" "\r\n", 11, ""},
      {"an A past the end of the diff", "H\r\na\r\n", "H\r\nC2\r\nA3\r\nx\r\ny\r\n", 11, ""},
      {"an A up to the end, the last line without LF", "H\r\na\r\n", "H\r\nD2\r\nA2\r\nx 61374\r\ny", 0,
       "x 61374\r\ny"},
      {"a C past the end of the old list", "H\r\na\r\nb\r\n", "H\r\nC4\r\n", 11, ""},
      {"a D past the end of the old list", "H\r\na\r\nb\r\n", "H\r\nD2\r\nD2\r\n", 11, ""},
      {"a C after the old list is used up", "H\r\na\r\n", "H\r\nD2\r\nC1\r\n", 11, ""},
      {"an old list's 0x1A line is not a line", "H\r\na\r\n" "\x1a", "H\r\nC3\r\n", 11, ""},
      {"an old list up to its 0x1A line", "H 31565\r\na\r\n" "\x1a", "H 31565\r\nC2\r\n", 0, "H 31565\r\na\r\n"},
      {"old lines after the 0x1A line are not there", "H\r\na\r\n" "\x1a" "b\r\n", "H\r\nC2\r\nD1\r\n", 11, ""},
      {"a 0x1A inside an old line is data", "H 58012\r\na" "\x1a" "b\r\n", "H 58012\r\nC2\r\n", 0,
       "H 58012\r\na" "\x1a" "b\r\n"},
      {"a diff that stops before the old list does", "H 00000\r\na\r\nb\r\n", "H 00000\r\nC1\r\n", 11, ""},
      {"a diff that stops before the old list's last line without LF", "H 00000\r\na\r\nb",
       "H 00000\r\nC1\r\nD1\r\n", 11, ""},
      {"a first line that differs only in its line end", "H 31565\na\n", "H 31565\r\nC2\r\n", 0, "H 31565\na\n"},
      {"a first line with a run of CR", "H 31565\r\r\na\r\n", "H 31565\nC2\n", 0, "H 31565\r\r\na\r\n"},
      {"a one-line old list without LF", "H 000", "H 000\r\nC1\r\nA1\r\n00\r\n", 0, "H 00000\r\n"},
      {"a wrong first line", "H\r\na\r\n", "G\r\nC2\r\n", 10, ""},
      {"a first line with a trailing space", "H\r\n", "H \r\nC1\r\n", 10, ""},
      {"a first line that is part of the old one", "H1\r\n", "H\r\nC1\r\n", 10, ""},
      {"a wrong first line and no command", "H\r\n", "G\r\n", 10, ""},
      {"an old list of 0 bytes", "", "\r\nA1\r\nx\r\n", 10, ""},
      {"an old list that starts with 0x1A", "\x1a" "H\r\n", "H\r\nC1\r\n", 10, ""},
      {"an LF old list with a CR LF diff", "H 00603\na\nb\n", "H 00603\r\nC2\r\nA1\r\nn\r\nC1\r\n", 0,
       "H 00603\na\nn\r\nb\n"},
      {"a CR before no LF in an added line is data", "H 47010\r\n", "H 47010\r\nC1\r\nA1\r\nx\ry\r\n", 0,
       "H 47010\r\nx\ry\r\n"},
      {"added lines that look like commands", "H\r\n", "H\r\nA3\r\nG 30498\r\nD9\r\nA1\r\nC1\r\n", 0,
       "G 30498\r\nD9\r\nA1\r\nH\r\n"},
      {"a last command without LF", "H\r\na 00000\r\n", "H\r\nD1\r\nC1", 0, "a 00000\r\n"},
      {"a new list that fails the CRC its first line states", "H 00000\r\na\r\n", "H 00000\r\nC2\r\n", 11, ""},
      {"a new list whose first line states no CRC", "H\r\na\r\n", "H\r\nC2\r\n", 11, ""},
      {"a CRC field of four digits is none", "H 1234\r\n", "H 1234\r\nC1\r\n", 11, ""},
      {"a new list of no lines", "H 00000\r\na\r\n", "H 00000\r\nD2\r\n", 11, ""},
      {"a new list of its first line alone", "H 31565\r\na\r\n", "H 31565\r\nD2\r\nA1\r\nG 00000\r\n", 0,
       "G 00000\r\n"},
      {"a run of CRs before a line feed counts as one CR LF", "H 29044\r\na\r\r\nb\n", "H 29044\r\nC3\r\n", 0,
       "H 29044\r\na\r\r\nb\n"},
      {"a CR that ends a last line without LF is data", "H 59830\r\na\r", "H 59830\r\nC2\r\n", 0,
       "H 59830\r\na\r"},
      {"a CR that ends a last line without LF is no line end", "H 31565\r\na\r", "H 31565\r\nC2\r\n", 11, ""},
  };
  return cases;
}
