#include "extract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Extract, BaseNameIsTheLastComponentUpperCased) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/var/nl/nodelist.123", "NODELIST.123"},
      {"nodelist.123", "NODELIST.123"},
      {"dir/", ""},
      {"a/b\xe9z", "B\xe9Z"},  // only a-z change
      {"", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(srcbasename(path), want) << path;
}

TEST(Extract, FirstLineEndsInTheCrcFieldAndOneCrLf) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {";A FidoNet Nodelist for Friday -- Day number 122 : 22374\r\n",
       ";A Extracted FidoNet Nodelist for Friday -- Day number 122 : 22374\r\n"},
      {";A Nodelist : 12345\n", ";A Extracted Nodelist : 12345\r\n"},
      // Whatever the line is, line 1 ends in exactly one CR LF.
      {";A Nodelist : 12345", ";A Extracted Nodelist : 12345\r\n"},
      {";A Nodelist : 12345\r\r\n", ";A Extracted Nodelist : 12345\r\n"},
      {"ab\n", ";A Extracted \r\n"},
      {"\r\n", ";A Extracted \r\n"},
      {"x", ";A Extracted \r\n"},
  };
  for (const auto& [source, want] : cases)
    EXPECT_EQ(firstline(source), want) << ::testing::PrintToString(source);
  EXPECT_EQ(firstline(std::nullopt), ";A Extracted Nodelist Segment : 00000\r\n");
}

}  // namespace
