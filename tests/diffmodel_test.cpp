// Tests of the nodediff tooling itself: the plain model of applying a diff
// on hand-written cases, and the list and diff makers by round trips, so
// that the program's own applier can be held against them.
#include "diffcases.h"
#include "diffmodel.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

TEST(DiffModel, AppliesHandWrittenDiffsAsTheFormatSays) {
  const std::vector<ApplyCase>& cases = applycases();
  for (const ApplyCase& c : cases) {
    const Applied got = applydiff(c.old, c.diff);
    EXPECT_EQ(got.code, c.code) << c.what;
    EXPECT_EQ(got.list, c.list) << c.what;
  }
}

TEST(DiffModel, RejectsEveryLineThatIsNotExactlyACommand) {
  const char* const bad[] = {"C1 \r\n", "c1\r\n",   "a1\r\n",   " C1\r\n", "C 1\r\n",  "C\r\n",  "C",
                             "C+1\r\n", "C-1\r\n",  "C1x\r\n",  "CD1\r\n", "X1\r\n",   "\r\n",   "\n",
                             "C1\r",    "C\t1\r\n", "C0x1\r\n", ";A1\r\n", "C1,2\r\n", "A1\tx\r\n"};
  // The old list states the CRC of the new one that a good command there
  // gives: "a" copied, or nothing after the first line once "a" is deleted.
  const std::string copied = "H 31565\r\na\r\n", deleted = "H 00000\r\na\r\n";
  for (const char* line : bad) {
    EXPECT_EQ(applydiff(copied, std::string("H 31565\r\nC1\r\n") + line).code, 11) << '"' << line << '"';
    EXPECT_EQ(applydiff(deleted, std::string("H 00000\r\nC1\r\n") + line).code, 11) << '"' << line << '"';
  }
  // The same place takes a good command, so the 11s above are the lines' own.
  for (const char* line : {"C1\r\n", "C1\n", "C1\r\r\n", "C1"}) {
    EXPECT_EQ(applydiff(copied, std::string("H 31565\r\nC1\r\n") + line).code, 0) << '"' << line << '"';
  }
  for (const char* line : {"D1\r\n", "D01"}) {
    EXPECT_EQ(applydiff(deleted, std::string("H 00000\r\nC1\r\n") + line).code, 0) << '"' << line << '"';
  }
}

TEST(DiffModel, ComputesTheCrcOfTheLinesAfterTheFirstWithCrLfEnds) {
  // The expected values are binascii.crc_hqx of the bytes counted, from Python.
  struct {
    std::string list;
    std::uint16_t crc;
  } const cases[] = {
      {";A x : 00000\r\n123456789", 12739},  // the check value; no line end on a last line adds none
      {";A x\r\n1234\r\n56789\r\n" "\x1a", 42380},
      {";A x\n1234\n56789\n", 42380},
      {";A x\r\nZone,1\n,2\r\n;S\r\n" "\x1a" "after the end\r\n", 63064},
      {";A only the first line\r\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(listcrc(c.list), c.crc) << c.list;
  EXPECT_EQ(stampcrc(";A x : 00000\r\n123456789"), ";A x : 12739\r\n123456789");
}

// The five digits at the end of the first line, line end aside.
static std::string crcfield(const std::string& list) {
  std::string first = textlines(list).at(0);
  while (!first.empty() && (first.back() == '\r' || first.back() == '\n')) first.pop_back();
  return first.size() < 5 ? "" : first.substr(first.size() - 5);
}

static std::string fivedigits(std::uint16_t crc) {
  std::string s = std::to_string(crc);
  return std::string(5 - s.size(), '0') + s;
}

static std::size_t startingwith(const std::vector<std::string>& lines, const std::string& key) {
  std::size_t n = 0;
  for (const std::string& l : lines) n += l.rfind(key, 0) == 0;
  return n;
}

TEST(DiffModel, MakesListsWithTheirDayARightCrcAndTheAskedShape) {
  EXPECT_EQ(textlines(makelist(1, 331, 3, true)).at(0).rfind(
                ";A Testnet Nodelist for Friday, November 27, 2026 -- Day number 331 : ", 0),
            0u);
  EXPECT_EQ(textlines(makelist(1, 1, 3, false)).at(0).rfind(";A Testnet Nodelist for Thursday, January 1, 2026 ", 0), 0u);
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    const bool crlf = seed % 2 == 0, eof = seed % 3 != 0;
    const std::size_t nets = seed % 12;
    const int day = static_cast<int>(seed * 15);
    const std::string list = makelist(seed, day, nets, crlf, eof);
    SCOPED_TRACE(seed);
    EXPECT_EQ(list, makelist(seed, day, nets, crlf, eof));
    EXPECT_NE(list, makelist(seed + 100, day, nets, crlf, eof));
    const std::vector<std::string> lines = listlines(list);
    EXPECT_NE(lines.at(0).find("-- Day number " + std::to_string(day) + " : "), std::string::npos);
    EXPECT_EQ(crcfield(list), fivedigits(listcrc(list)));
    EXPECT_EQ(list.back() == '\x1a', eof);
    EXPECT_EQ(textlines(list).size() - lines.size(), eof ? 1u : 0u);
    for (const std::string& l : lines) {
      ASSERT_EQ(l.back(), '\n');
      EXPECT_EQ(l.find('\r'), crlf ? l.size() - 2 : std::string::npos) << l;
    }
    EXPECT_GE(startingwith(lines, "Zone,"), 1u);
    EXPECT_GE(startingwith(lines, "Region,"), 1u);
    EXPECT_EQ(startingwith(lines, "Host,"), nets);
    EXPECT_GE(startingwith(lines, ",") + startingwith(lines, "Pvt,") + startingwith(lines, "Hold,") +
                  startingwith(lines, "Down,"), 2 * nets);
    EXPECT_GE(startingwith(lines, ";S"), 6u);
  }
}

// The command letters of a diff with their counts, added lines skipped.
static std::vector<std::pair<char, std::size_t>> commandsof(const std::string& diff) {
  const std::vector<std::string> lines = listlines(diff);
  std::vector<std::pair<char, std::size_t>> out;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t n = std::stoul(lines[i].substr(1));
    out.emplace_back(lines[i][0], n);
    if (lines[i][0] == 'A') i += n;
  }
  return out;
}

TEST(DiffModel, EditsListsInSeveralPlacesAndStampsTheNewDay) {
  std::size_t oldlines = 0, touched = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    const bool eof = seed % 2 == 0;
    const std::string old = makelist(seed, 100, 15, seed % 3 != 0, eof);
    const std::string edited = editlist(old, seed, 107, 0.1);
    EXPECT_EQ(edited, editlist(old, seed, 107, 0.1));
    EXPECT_NE(listlines(edited).at(0).find("-- Day number 107 : "), std::string::npos);
    EXPECT_EQ(crcfield(edited), fivedigits(listcrc(edited)));
    EXPECT_EQ(edited.back() == '\x1a', eof);

    // A place is a run of deletes and adds between copies.
    std::size_t places = 0;
    char last = 'C';
    for (const auto& [op, n] : commandsof(makediff(old, edited))) {
      places += op != 'C' && last == 'C';
      last = op;
      if (op != 'C') touched += n;
    }
    EXPECT_GE(places, 3u);
    oldlines += listlines(old).size();

    // With no share, only the first line changes.
    const std::vector<std::string> a = listlines(old), b = listlines(editlist(old, seed, 107, 0));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a[0], b[0]);
    EXPECT_TRUE(std::equal(a.begin() + 1, a.end(), b.begin() + 1));
  }
  // Deletes and adds both count, so a changed line counts twice: about 2 x 10 %.
  EXPECT_GT(touched, oldlines * 10 / 100);
  EXPECT_LT(touched, oldlines * 35 / 100);
}

TEST(DiffModel, MakesTheShortestDiffForHandWrittenLists) {
  struct {
    std::string old, fresh, diff;
  } const cases[] = {
      {"H\r\na\r\n", "H\r\na\r\n", "H\r\nC2\r\n"},
      {"H\r\na\r\n" "\x1a", "H\r\na\r\nb\r\n" "\x1a", "H\r\nC2\r\nA1\r\nb\r\n"},
      {"H\r\na\r\nb\r\nc\r\n", "G\r\na\r\nc\r\n", "H\r\nD1\r\nA1\r\nG\r\nC1\r\nD1\r\nC1\r\n"},
      {"H\r\na\r\nb\r\n", "H\r\nz", "H\r\nC1\r\nD2\r\nA1\r\nz"},
      {"H\r\na\r\n", "H\r\na\n", "H\r\nC1\r\nD1\r\nA1\r\na\n"},
      {"H\r\na\r\n", "", "H\r\nD2\r\n"},
      {"H", "H", "H\r\nC1\r\n"},
      {"", "H\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(makediff(c.old, c.fresh), c.diff) << c.old << "|" << c.fresh;
}

TEST(DiffModel, AppliesTheDiffFromAGeneratedListToItsEdit) {
  const double shares[] = {0, 0.02, 0.1, 0.5, 1.5};
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    const std::string old = makelist(seed, 50, seed % 25, seed % 2 == 0, seed % 3 != 0);
    // Every seventh goes to an unrelated list, where little or nothing matches.
    const std::string fresh = seed % 7 == 0 ? makelist(seed + 1000, 57, seed % 9, seed % 4 == 0, true)
                                            : editlist(old, seed, 57, shares[seed % 5]);
    const std::string diff = makediff(old, fresh);
    ASSERT_EQ(diff.find("\n" "\x1a"), std::string::npos);
    const Applied got = applydiff(old, diff);
    ASSERT_EQ(got.code, 0);
    ASSERT_EQ(got.list, uptoeof(fresh));
  }
}

TEST(DiffModel, AppliesAChainOfThreeDiffs) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<std::string> lists = {makelist(seed, 300, 10, seed % 2 == 0, seed % 3 != 0)};
    for (int week = 1; week <= 3; ++week)
      lists.push_back(editlist(lists.back(), seed * 10 + static_cast<std::uint32_t>(week), 300 + 7 * week, 0.05 * week));
    // Each diff is made from the list as distributed but applied to the one
    // the diff before gave, which has no 0x1A.
    std::string list = lists[0];
    for (std::size_t k = 1; k < lists.size(); ++k) {
      const Applied got = applydiff(list, makediff(lists[k - 1], lists[k]));
      ASSERT_EQ(got.code, 0) << k;
      list = got.list;
    }
    EXPECT_EQ(list, uptoeof(lists[3]));
    EXPECT_NE(uptoeof(lists[3]), uptoeof(lists[0]));
  }
}
