#include "selection.h"

#include <cstring>

#include "messages.h"
#include "progress.h"
#include "writer.h"

namespace {

constexpr char eofbyte = 0x1A;

}  // namespace

int linetest(std::string_view linetst1, std::string_view inputline) {
  return inputline.starts_with(linetst1) ? 1 : 0;
}

LineReader::LineReader(std::FILE* stream, std::size_t blocksize)
    : stream_(stream), buf_(blocksize < 16 ? 16 : blocksize) {}

bool LineReader::nextbuffered(std::string_view& out) {
  const void* lf = std::memchr(buf_.data() + scan_, '\n', end_ - scan_);
  if (!lf) {
    scan_ = end_;
    return false;
  }
  // The end-of-file byte is left for next() to end the source with.
  if (buf_[begin_] == eofbyte) return false;
  const std::size_t stop = static_cast<const char*>(lf) - buf_.data() + 1;
  out = std::string_view(buf_.data() + begin_, stop - begin_);
  begin_ = scan_ = stop;
  return true;
}

LineReader::Result LineReader::next(std::string_view& out) {
  for (;;) {
    if (begin_ < end_ && buf_[begin_] == eofbyte) {
      // Whatever follows the end-of-file byte is not part of the nodelist.
      begin_ = scan_ = end_;
      eof_ = true;
      return end;
    }
    if (nextbuffered(out)) return line;
    if (eof_) {
      if (begin_ == end_) return end;
      out = std::string_view(buf_.data() + begin_, end_ - begin_);
      begin_ = scan_ = end_;
      return line;
    }
    // Keep the partial line and make room behind it; only a line longer
    // than the buffer makes it grow.
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      scan_ = end_;
      begin_ = 0;
    }
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
    const std::size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, stream_);
    if (std::ferror(stream_)) return error;
    if (got == 0) eof_ = true;
    end_ += got;
  }
}

Selector::Selector(const Criteria& c) : crit_(c) {
  for (const Entry& e : crit_.entries)
    if (e.lineflag != 'I' && !e.lintest.empty())
      keystart_[static_cast<unsigned char>(e.lintest[0])] = true;
}

bool Selector::zonecontext() const {
  if (crit_.zoneflag) return true;
  for (const Entry& e : crit_.entries)
    if (e.zontest == curzone_) return true;
  return false;
}

unsigned Selector::select(std::string_view line) {
  const char first = line[0];

  if (first == 'Z') {
    // The zone number runs from just after "Zone," to the next comma or the
    // line end; a Zone line without a number keeps the current zone.
    std::size_t stop = 5;
    while (stop < line.size() && line[stop] != ',' && line[stop] != '\r' && line[stop] != '\n')
      ++stop;
    if (stop > 5) curzone_.assign(line.substr(5, stop - 5));
  }

  if (first == ';' && !(copying() && line.starts_with(";\n"))) return 0;

  unsigned acts = 0;
  if (copying()) {
    const bool ends = (linetest("Host", line) && (active_ == 'N' || active_ == 'A')) ||
                      (linetest("Region", line) &&
                       (active_ == 'N' || active_ == 'R' || active_ == 'A')) ||
                      linetest("Zone", line);
    if (!ends) return copyline;
    flag_ = true;
    acts = closebefore;
  }

  if (keystart_[static_cast<unsigned char>(first)]) {
    for (const Entry& e : crit_.entries) {
      if (e.lineflag == 'I' || !linetest(e.lintest, line)) continue;
      if (restricted(e.zontest) && e.zontest != curzone_) continue;
      flag_ = false;
      active_ = e.lineflag;
      return acts | copyline;
    }
  }

  if (linetest("Zone", line) && zonecontext()) acts |= copyline | closeafter;
  return acts;
}

namespace {

// Lines that go out exactly as they stand in the read buffer, one after
// the other, are written and added to the CRC as one run: most of a large
// extract goes out in a few big writes.
class Batch {
 public:
  explicit Batch(std::FILE* out) : out_(out) {}

  void add(std::string_view line) {
    if (!verbatim(line)) {
      flush();
      if (cfputline(line, out_) == -1) helpscrn(4);
    } else if (!run_.empty() && run_.data() + run_.size() == line.data()) {
      run_ = std::string_view(run_.data(), run_.size() + line.size());
    } else {
      flush();
      run_ = line;
    }
  }

  void semicolon() {
    flush();
    if (cfputs(";\n", out_) == -1) helpscrn(4);
  }

  void flush() {
    if (run_.empty()) return;
    if (cfputrun(run_, out_) == -1) helpscrn(4);
    run_ = {};
  }

 private:
  // Already in the form the extract needs: one CR LF at its end.
  static bool verbatim(std::string_view line) {
    return line.size() >= 3 && line.ends_with("\r\n") && line[line.size() - 3] != '\r';
  }

  std::FILE* out_;
  std::string_view run_;
};

}  // namespace

void scansource(LineReader& in, Selector& sel, std::FILE* out, bool quiet) {
  Batch batch(out);
  std::string_view line;
  for (;;) {
    if (!in.nextbuffered(line)) {
      // A refill moves the buffer under the pending run.
      batch.flush();
      const LineReader::Result r = in.next(line);
      if (r == LineReader::end) break;
      if (r == LineReader::error) helpscrn(8);
    }
    if (const unsigned acts = sel.select(line)) {
      if (acts & closebefore) batch.semicolon();
      if (acts & copyline) batch.add(line);
      if (acts & closeafter) batch.semicolon();
    }
    showprogress(line, quiet);
  }
  batch.flush();
}
