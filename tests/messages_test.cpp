#include "messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runner.h"
#include "status.h"
#include "texts.h"
#include "write/screen.h"

namespace {

// What helpscrn(code) prints, and that it gives back the code; a run ends
// with the code's low eight bits on every system.
std::string screenof(int code) {
  // The child of a death test on Windows runs the test again from its
  // start, and would make a folder of its own: it takes the parent's from
  // the environment instead.
  static const std::string given = [] {
    const char* const g = std::getenv("SEGRAKER_TEST_SCREEN");
    return std::string(g ? g : "");
  }();
  std::optional<TempDir> dir;
  if (given.empty()) dir.emplace();
  const std::string path = given.empty() ? dir->file("screen") : given;
  if (given.empty()) setenvironment("SEGRAKER_TEST_SCREEN", path);
  EXPECT_EXIT(
      {
        if (!std::freopen(path.c_str(), "w", stdout)) std::_Exit(99);
        const int status = helpscrn(code);
        std::fflush(stdout);
        std::_Exit(status == code ? status & 0xFF : 98);
      },
      ::testing::ExitedWithCode(code & 0xFF), "");
  if (given.empty()) setenvironment("SEGRAKER_TEST_SCREEN", "");
  return screentext(readfile(path));
}

TEST(Messages, CodesOneToTwelvePrintTheirMessage) {
  for (int code = 1; code <= 12; ++code)
    EXPECT_EQ(screenof(code), statusmessage(code)) << code;
}

// Every row of the status table, a row added later too: the status has the
// number of its row, a message of its own, and helpscrn prints that message
// for it rather than the help screen; past the last row there is none.
TEST(Messages, EveryStatusOfTheTableEndsTheRunWithItsMessage) {
  struct Row {
    Status status;
    int number;
    std::string text;
  };
  const std::vector<Row> rows = {
#define SEGRAKER_ROW(name, number, text) {Status::name, number, text},
      SEGRAKER_STATUSES(SEGRAKER_ROW)
#undef SEGRAKER_ROW
  };
  ASSERT_FALSE(rows.empty());
  for (const Row& r : rows) {
    EXPECT_EQ(static_cast<int>(r.status), r.number) << r.text;
    EXPECT_FALSE(r.text.empty()) << r.number;
    const char* const message = errmessage(r.number);
    ASSERT_NE(message, nullptr) << r.number;
    const std::string text = "     **  " + r.text + "  **\n\n";
    EXPECT_EQ(message, text) << r.number;
    EXPECT_EQ(screenof(r.number), "\n" + text) << r.number;
  }
  EXPECT_EQ(errmessage(rows.back().number + 1), nullptr);
  EXPECT_EQ(errmessage(0), nullptr);
}

TEST(Messages, EveryOtherNumberShowsTheHelpScreen) {
  const std::string help = screenof(-1);
  EXPECT_TRUE(help.starts_with(banner)) << help;
  EXPECT_NE(help.find("Usage: SEGRAKER [-q] [-i]"), std::string::npos);
  for (const int code : {0, 13, 255, 300}) EXPECT_EQ(screenof(code), help) << code;
}

TEST(Messages, RightsNoticeNamesTheHolderAndTheYears) {
  const std::string notice = rights;
  EXPECT_NE(notice.find(dates), std::string::npos);
  EXPECT_NE(notice.find("SEGRAKER"), std::string::npos);
}

}  // namespace
