// Reading the source line by line and choosing the lines of the extract.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "criteria.h"

// 1 when linetst1 is a prefix of inputline, else 0. Case-sensitive.
int linetest(std::string_view linetst1, std::string_view inputline);

// The first bytes of the lines that a scan must stop at.
struct StopSet {
  bool has[256] = {};
  void add(unsigned char c) { has[c] = true; }
};

// Reads a stream as whole lines, each with its line feed when it has one,
// however long. A line that starts with the end-of-file byte 0x1A ends the
// source. Memory grows with the longest line, not with the stream.
//
// A regular file is mapped into memory a window at a time instead of being
// copied into a buffer: the scan then reads the file's pages where they
// are, which roughly halves the cost of reading a large nodelist. Should
// the file shrink under the mapping, the run ends with code 8.
class LineReader {
 public:
  enum Result { line, end, error };

  // blocksize is the size of the read buffer, or of the mapped window; 0
  // picks what suits the stream.
  explicit LineReader(std::FILE* stream, std::size_t blocksize = 0);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Fills out with the next line. The view stays valid until the buffer is
  // refilled, which only next() does.
  Result next(std::string_view& out);

  // Like next(), but only when the next line lies whole in the buffer, so
  // that every view handed out so far stays valid; false otherwise.
  bool nextbuffered(std::string_view& out);

  // Passes over the whole lines in the buffer whose first byte is not in
  // stops (and, with asis, that end in one CR LF), as if next() had
  // returned them, looking at about most bytes at the most; returns them as
  // one run. The end-of-file byte must be in stops. Views handed out so far
  // stay valid.
  std::string_view skiplines(const StopSet& stops, bool asis = false,
                             std::size_t most = static_cast<std::size_t>(-1));

 private:
  // Brings in more of the stream behind the unread data, which it keeps.
  // Returns false on a read error.
  bool refill();
  bool remap();
  void unmap();

  std::FILE* stream_;
  std::size_t blocksize_;
  std::vector<char> buf_;      // the read buffer, when the stream is not mapped
  const char* data_ = nullptr; // the buffer or the mapped window
  std::size_t begin_ = 0;      // start of the unread data
  std::size_t scan_ = 0;       // where the search for the next line feed resumes
  std::size_t end_ = 0;        // end of the data at hand
  bool eof_ = false;

  bool mapping_ = false;
  void* map_ = nullptr;        // the mapped window
  std::size_t maplen_ = 0;
  long long mapoff_ = 0;       // file offset of the window
  long long filesize_ = 0;
};

// True when line already ends as the extract needs: in exactly one CR LF.
bool verbatim(std::string_view line);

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

  // Whether a line starting with first can do anything while searching.
  bool wanted(unsigned char first) const { return first == 'Z' || keystart_[first]; }

  // Whether a line starting with first can do anything but be copied while
  // copying: end the segment, set the zone, or be a comment.
  bool copystops(unsigned char first) const {
    return first == 'Z' || first == ';' || (first == 'H' && (active_ == 'N' || active_ == 'A')) ||
           (first == 'R' && (active_ == 'N' || active_ == 'R' || active_ == 'A'));
  }
  int activekind() const { return active_; }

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
