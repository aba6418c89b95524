#include "write/frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runner.h"
#include "sources.h"

namespace {

// Line 1 of the extract made from source, read a few bytes at a time, and
// what is left unread of the source after it.
std::pair<std::string, std::string> firstline(const std::string& source, std::size_t most = 2) {
  StringSource src(source, most);
  Reader in(src, 16);
  const std::string line = sunk([&in](Sink& out) {
    std::optional<unsigned> stated;
    EXPECT_EQ(copyfirstline(in, out, stated), Status::ok);
  });
  std::string rest(in.buffer());
  in.consume(rest.size());
  while (in.fill() == Reader::more) {
    rest += in.buffer();
    in.consume(in.buffer().size());
  }
  return {line, rest};
}

TEST(Frame, BaseNameIsTheLastComponentUpperCased) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/var/nl/nodelist.123", "NODELIST.123"},
      {"nodelist.123", "NODELIST.123"},
      {"dir/", ""},
      {"a/b\xe9z", "B\xe9Z"},  // only a-z change
      {"", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(srcbasename(path), want) << path;
}

TEST(Frame, FirstLineEndsInTheCrcFieldAndOneCrLf) {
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
      // Far longer than the reader's buffer, with CRs across its edges.
      {";A " + std::string(5000, 'L') + " : 12345\r\r\r\n", ";A Extracted " + std::string(5000, 'L') + " : 12345\r\n"},
      {";A a\rb\r", ";A Extracted a\rb\r\n"},
  };
  for (const auto& [source, want] : cases)
    for (std::size_t most : {1u, 2u, 5u, 1000u}) {
      // A line that ends has the next one behind it, left unread.
      const std::string next = source.find('\n') == std::string::npos ? "" : "Zone,1,next\r\n";
      const auto [line, rest] = firstline(source + next, most);
      EXPECT_EQ(line, want) << ::testing::PrintToString(source) << " reads of " << most;
      EXPECT_EQ(rest, next);
    }
  // No first line: an empty source, or one that ends before it.
  for (const std::string& source : {std::string(""), std::string("\x1a"), std::string("\x1aZone,1,x\n")}) {
    const auto [line, rest] = firstline(source);
    EXPECT_EQ(line, ";A Extracted Nodelist Segment : 00000\r\n");
    EXPECT_EQ(rest, source) << "the end-of-file byte is left for the scan";
  }
}

}  // namespace
