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

LineReader::Result LineReader::next(std::string_view& out) {
  for (;;) {
    if (const void* lf = std::memchr(buf_.data() + scan_, '\n', end_ - scan_)) {
      const std::size_t stop = static_cast<const char*>(lf) - buf_.data() + 1;
      out = std::string_view(buf_.data() + begin_, stop - begin_);
      begin_ = scan_ = stop;
      break;
    }
    scan_ = end_;
    if (eof_) {
      if (begin_ == end_) return end;
      out = std::string_view(buf_.data() + begin_, end_ - begin_);
      begin_ = scan_ = end_;
      break;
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
  if (out[0] == eofbyte) {
    // Whatever follows the end-of-file byte is not part of the nodelist.
    begin_ = scan_ = end_;
    eof_ = true;
    return end;
  }
  return line;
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

bool Selector::select(std::string_view line, std::FILE* out) {
  const char first = line[0];

  if (first == 'Z') {
    // The zone number runs from just after "Zone," to the next comma or the
    // line end; a Zone line without a number keeps the current zone.
    std::size_t stop = 5;
    while (stop < line.size() && line[stop] != ',' && line[stop] != '\r' && line[stop] != '\n')
      ++stop;
    if (stop > 5) curzone_.assign(line.substr(5, stop - 5));
  }

  if (first == ';' && !(copying() && line.starts_with(";\n"))) return true;

  if (copying()) {
    const bool ends = (linetest("Host", line) && (active_ == 'N' || active_ == 'A')) ||
                      (linetest("Region", line) &&
                       (active_ == 'N' || active_ == 'R' || active_ == 'A')) ||
                      linetest("Zone", line);
    if (ends) {
      flag_ = true;
      if (cfputs(";\n", out) == -1) return false;
    } else {
      return cfputline(line, out) != -1;
    }
  }

  if (keystart_[static_cast<unsigned char>(first)]) {
    for (const Entry& e : crit_.entries) {
      if (e.lineflag == 'I' || !linetest(e.lintest, line)) continue;
      if (restricted(e.zontest) && e.zontest != curzone_) continue;
      flag_ = false;
      active_ = e.lineflag;
      return cfputline(line, out) != -1;
    }
  }

  if (linetest("Zone", line) && zonecontext())
    return cfputline(line, out) != -1 && cfputs(";\n", out) != -1;
  return true;
}

void scansource(LineReader& in, Selector& sel, std::FILE* out, bool quiet) {
  std::string_view line;
  for (;;) {
    const LineReader::Result r = in.next(line);
    if (r == LineReader::end) break;
    if (r == LineReader::error) helpscrn(8);
    if (!sel.select(line, out)) helpscrn(4);
    showprogress(line, quiet);
  }
}
