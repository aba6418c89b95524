#include "progress.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "listbytes.h"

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

// The scan asks showsline() where the rule is displayed(): for every first
// three bytes, and lines of one and two, they must agree, whatever lies
// after the line feed.
TEST(Progress, ShowslineIsDisplayed) {
  char p[3];
  for (int a = 0; a < 256; ++a) {
    p[0] = static_cast<char>(a);
    ASSERT_EQ(showsline(p, 0), displayed(std::string_view(p, 0)));
    ASSERT_EQ(showsline(p, 1), displayed(std::string_view(p, 1))) << a;
    for (int b = 0; b < 256; ++b) {
      p[1] = static_cast<char>(b);
      ASSERT_EQ(showsline(p, 2), displayed(std::string_view(p, 2))) << a << " " << b;
      for (int c = 0; c < 256; ++c) {
        p[2] = static_cast<char>(c);
        // A line feed second ends the line there.
        const std::string_view line(p, b == '\n' ? 2 : 3);
        ASSERT_EQ(showsline(p, 3), displayed(line)) << a << " " << b << " " << c;
      }
    }
  }
}

TEST(Progress, TheScreensBytesAreTheRulesForEveryLineAndWhatFollowsIt) {
  // As above, lines of every length around the 79 columns, but each with
  // the bytes after it that a scan has at hand (the next lines), and as
  // many or as few of those as a buffer's end leaves: the screen's bytes
  // are the text of the line up to its first line feed, and its end.
  std::mt19937 rng(80);
  const char pool[] = {'a', 'b', ' ', '_', '\r', '\n', ',', '\0'};
  for (int round = 0; round < 40000; ++round) {
    static const char* const starts[] = {"Host,", "Zone,", "Region,", "Hub,", "Hold,", ",", "H", "Hs", "R", "Z"};
    std::string bytes = starts[rng() % 10];
    const std::size_t len = rng() % 200;
    const std::size_t kinds = 5 + rng() % 4;
    for (std::size_t k = 0; k < len; ++k) bytes += pool[rng() % (rng() % 8 ? 6 : kinds)];
    const std::size_t lf = bytes.find('\n');
    const std::string line = lf == std::string::npos ? bytes : bytes.substr(0, lf + 1);
    // All the bytes, or only up to the line's end, or fewer than a block.
    const std::size_t hands[] = {bytes.size(), line.size(), std::min<std::size_t>(bytes.size(), rng() % 100)};
    for (const std::size_t n : hands) {
      if (n < line.size() && n < displayhead) continue;  // the line feed must be at hand, or a block
      std::string text;
      const char end = progresstext(line, text);
      char out[screenwidth + 2];
      out[screenwidth + 1] = '#';
      const bool shown = progressline(bytes.data(), n, out);
      ASSERT_EQ(shown, end != 0) << ::testing::PrintToString(bytes) << " n " << n;
      if (shown) {
        ASSERT_EQ(std::string(out, screenwidth), text) << ::testing::PrintToString(bytes) << " n " << n;
        ASSERT_EQ(out[screenwidth], end);
      }
      ASSERT_EQ(out[screenwidth + 1], '#') << "written past the screen's line";
    }
  }
}

}  // namespace
