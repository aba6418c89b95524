#include "progress.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string pad(const std::string& s) {
  return s + std::string(79 - s.size(), ' ');
}

TEST(Progress, ShowsKeywordNumberAndNameIn79Columns) {
  struct Case {
    std::string line;
    std::string text;
    char end;
  };
  const std::vector<Case> cases = {
      {"Host,342,Sample_Net,Some_City,Sysop,1-2-3\n", pad("Host 342,Sample Net"), '\r'},
      {"Region,17,North_Reach,Town,Sysop\r\n", pad("Region 17,North Reach"), '\r'},
      {"Zone,2,Europe,Town,Sysop\r\n", pad("Zone 2,Europe"), '\n'},
      // With fewer than three commas the text runs to the end, less the
      // last character: of CR LF the CR stays.
      {"Zone,3,Far_Away\r\n", pad("Zone 3,Far Away\r"), '\n'},
      {"Zone,3\n", pad("Zone 3"), '\n'},
      {"Host,9,Last", pad("Host 9,Las"), '\r'},
      // Only the first two commas' fields; underscores everywhere in them.
      {"Host,1_2,a_b_c,d\n", pad("Host 1 2,a b c"), '\r'},
      // The whole text is cut after its 79th character.
      {"Host,1," + std::string(100, 'N') + ",City\n", "Host 1," + std::string(72, 'N'), '\r'},
      // A NUL ends the text as it would a C string.
      {std::string("Host,1,ab\0cd,e\n", 15), pad("Host 1,a"), '\r'},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(progresstext(c.line, text), c.end) << ::testing::PrintToString(c.line);
    EXPECT_EQ(text, c.text) << ::testing::PrintToString(c.line);
  }
}

TEST(Progress, OtherLinesShowNothing) {
  for (const char* line : {",1,node\n", "Hub,2,hub\n", "Hold,3,x\n", "Pvt,1,x\n", ";S Host\n", "H\n", "Ho\n"}) {
    std::string text = "unchanged";
    EXPECT_EQ(progresstext(line, text), 0) << line;
  }
  // Only the first and third characters decide: "Hast" shows like Host.
  std::string text;
  EXPECT_EQ(progresstext("Hast,1,x\n", text), '\r');
}

// The display as it is defined, a character at a time: the line up to a
// NUL, less its last character, to the third comma, the first comma and
// every underscore a space, in 79 columns.
std::string plaintext(std::string line) {
  line = line.substr(0, line.find('\0'));
  if (!line.empty()) line.pop_back();
  std::string text;
  int commas = 0;
  for (char c : line) {
    if (text.size() == 79 || (c == ',' && ++commas > 2)) break;
    text += c == '_' || (c == ',' && commas == 1) ? ' ' : c;
  }
  return text + std::string(79 - text.size(), ' ');
}

TEST(Progress, ShowsWhatTheCharacterByCharacterRuleShows) {
  // Lines of every length around the 79 columns, with commas, underscores,
  // NULs and line ends anywhere: the display looks at no more of a line
  // than can show, and must show what the plain rule does.
  std::mt19937 rng(79);
  const char pool[] = {'a', 'b', ' ', '_', '\r', '\n', ',', '\0'};
  for (int round = 0; round < 20000; ++round) {
    std::string line = rng() % 2 ? "Host," : "Zone,";
    const std::size_t len = rng() % 200;
    // Now and then no comma or NUL at all, or only rarely, so that long
    // fields reach the 79th column.
    const std::size_t kinds = 5 + rng() % 4;
    for (std::size_t k = 0; k < len; ++k) line += pool[rng() % (rng() % 8 ? 6 : kinds)];
    std::string text;
    ASSERT_NE(progresstext(line, text), 0);
    ASSERT_EQ(text, plaintext(line)) << ::testing::PrintToString(line);
  }
}

}  // namespace
