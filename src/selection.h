// Reading the source line by line and choosing the lines of the extract.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "criteria.h"

// 1 when linetst1 is a prefix of inputline, else 0. Case-sensitive.
int linetest(std::string_view linetst1, std::string_view inputline);

// Reads a stream as whole lines, each with its line feed when it has one,
// however long. A line that starts with the end-of-file byte 0x1A ends the
// source. Memory grows with the longest line, not with the stream.
class LineReader {
 public:
  enum Result { line, end, error };

  explicit LineReader(std::FILE* stream, std::size_t blocksize = 256 * 1024);

  // Fills out with the next line. The view stays valid until the buffer is
  // refilled, which only next() does.
  Result next(std::string_view& out);

  // Like next(), but only when the next line lies whole in the buffer, so
  // that every view handed out so far stays valid; false otherwise.
  bool nextbuffered(std::string_view& out);

 private:
  std::FILE* stream_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;  // start of the unread data
  std::size_t scan_ = 0;   // where the search for the next line feed resumes
  std::size_t end_ = 0;    // end of the data read so far
  bool eof_ = false;
};

// What one line of the source puts into the extract, in this order.
enum Action : unsigned {
  closebefore = 1,  // a ";" line ending the segment before
  copyline = 2,     // the line itself
  closeafter = 4,   // a ";" line after it (a Zone line written as context)
};

// The two-state machine that decides, line by line, what goes into the
// extract: searching for a line that opens a segment, or copying one.
class Selector {
 public:
  explicit Selector(const Criteria& c);

  // The Action bits for line, which must not be empty.
  unsigned select(std::string_view line);

  bool copying() const { return !flag_; }
  const std::string& currentzone() const { return curzone_; }

 private:
  bool zonecontext() const;

  const Criteria& crit_;
  bool flag_ = true;  // true while searching
  int active_ = 0;    // kind of the entry that opened the current segment
  std::string curzone_ = "0";
  bool keystart_[256] = {};  // first characters of the keys that can open a segment
};

// The scan of the source after its first line: every line is judged and then
// shown by the progress display. A read error ends the run with code 8, a
// write error with code 4.
void scansource(LineReader& in, Selector& sel, std::FILE* out, bool quiet);
