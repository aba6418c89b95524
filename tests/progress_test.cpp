#include "progress.h"

#include <gtest/gtest.h>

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

}  // namespace
