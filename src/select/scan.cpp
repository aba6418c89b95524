#include "select/scan.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "crc.h"
#include "lineends.h"
#include "listbytes.h"
#include "progress.h"
#include "read/sourcecrc.h"
#include "select/checker.h"
#include "select/skip.h"
#include "write/screen.h"
#include "write/sink.h"

namespace {

// Lines that go out exactly as they stand in the read buffer, one after
// the other, are written and added to the CRCs as one run: most of a large
// extract goes out in a few big writes. A run points into the buffer, so it
// holds it: it goes out when the reader fills (letgo). A failed write fails
// every one after it, so the scan asks ok() once a line.
class Batch : public Holder {
 public:
  // Runs are kept short enough to be in the cache still when the CRC and
  // the write go over what the scan has just read.
  static constexpr std::size_t most = 128 * 1024;

  Batch(Sink& out, SourceCrc& source) : out_(out), source_(source) {}

  bool ok() const { return ok_; }

  void add(std::string_view line) {
    if (!verbatim(line)) {
      flush();
      if (cfputline(line, out_) == -1) ok_ = false;
    } else if (!run_.empty() && run_.data() + run_.size() == line.data()) {
      run_ = std::string_view(run_.data(), run_.size() + line.size());
      if (run_.size() >= most) flush();
    } else {
      flush();
      run_ = line;
    }
  }

  void semicolon() {
    flush();
    if (cfputs(";\n", out_) == -1) ok_ = false;
  }

  void letgo(bool) override { flush(); }

  void flush() {
    if (run_.empty()) return;
    std::uint16_t runcrc = 0;
    if (!out_.put(run_, &runcrc)) ok_ = false;
    source_.combine(runcrc, run_.size());
    run_ = {};
  }

 private:
  Sink& out_;
  SourceCrc& source_;
  std::string_view run_;
  bool ok_ = true;
};

// -v: of a line longer than the buffer, as its pieces go by, what the
// checks need: every field cut to its first bytes, with any byte of the rest
// that a check reports (a space, a byte outside printable ASCII).
class Condensed {
 public:
  static constexpr std::size_t fieldhead = 1024, most = 64 * 1024;

  void put(std::string_view bytes) {
    size_ += bytes.size();
    for (const char c : bytes) {
      const auto u = static_cast<unsigned char>(c);
      const bool keep = c == ',' || field_ < fieldhead || c == ' ' || u < 0x20 || u >= 0x7F;
      field_ = c == ',' ? 0 : field_ + 1;
      if (keep && text_.size() < most) text_ += c;
    }
  }
  std::string_view text() const { return text_; }
  // The line's length, its end not counted (its bytes are all kept).
  std::size_t length() const { return size_ - (text_.size() - linebody(text_).size()); }

 private:
  std::size_t size_ = 0;
  std::string text_;
  std::size_t field_ = 0;
};

// The status lines that the skips show are gathered by the screen; they go
// on to standard output at each fill, before the reader may wait for the
// source, so that a source that comes in slowly is shown as it comes.
class ShownOut : public Holder {
 public:
  explicit ShownOut(Screen* screen) : screen_(screen) {}
  void letgo(bool) override {
    if (screen_) screen_->progressout();
  }

 private:
  Screen* screen_;
};

// A line that lies whole in the buffer, or the last one of the source
// without its line feed.
template <bool checking>
void oneline(std::string_view line, Selector& sel, Batch& batch, SourceCrc& source, Screen* shows, Checker* check) {
  const unsigned acts = sel.select(line);
  if constexpr (checking) check->one(line, acts & copyline);
  if (acts & closebefore) batch.semicolon();
  if (acts & copyline) batch.add(line);
  if (acts & closeafter) batch.semicolon();
  // A line that the Batch took as it stands is counted with its run.
  if (!(acts & copyline) || !verbatim(line)) {
    batch.flush();
    source.line(line);
  }
  if (shows) shows->progress(line);
}

// A line longer than the buffer, of which part is the first piece: it is
// judged and shown by its first head bytes, and the rest goes through to
// the extract (or is passed over) a buffer at a time.
template <bool checking>
Status longline(Reader& in, std::string_view part, std::size_t head, Selector& sel, Batch& batch,
                SourceCrc& source, Sink& out, Screen* shows, Checker* check) {
  const std::string_view start = part.substr(0, head);
  const unsigned acts = sel.select(start);
  Condensed condensed;
  // The display needs no more than its first columns, kept past the refills.
  const std::string shown(shows ? start.substr(0, displayhead) : std::string_view());
  batch.flush();
  if (acts & closebefore) batch.semicolon();
  const bool copy = acts & copyline;
  LinePieces piece([&out](std::string_view bytes) { return out.put(bytes); });
  std::uint16_t sourcecrc = source.value();
  LinePieces counted([&sourcecrc](std::string_view bytes) {
    sourcecrc = updcrc(sourcecrc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return true;
  });
  // Both copy what they take: they hold nothing when the reader fills.
  Reader::Next got = Reader::Next::piece;
  for (;;) {
    if (copy && !piece.put(part)) return Status::write;
    counted.put(part);
    if constexpr (checking) condensed.put(part);
    in.consume(part.size());
    if (got != Reader::Next::piece) break;
    got = in.next(part);
    if (got == Reader::Next::error) return in.failure();
    if (got == Reader::Next::end) break;
  }
  if (copy && !piece.end()) return Status::write;
  if (got == Reader::Next::line) {
    counted.end();
  } else {
    counted.endasis();
  }
  source.reset(sourcecrc);
  if (acts & closeafter) batch.semicolon();
  if constexpr (checking) check->kept(condensed.text(), condensed.length(), copy);
  if (shows) shows->progress(shown);
  return Status::ok;
}

template <bool checking>
Status scanning(Reader& in, Selector& sel, Sink& out, Screen* screen, std::uint16_t& sourcecrc, Checker* check) {
  // The screen, where it shows the display; null where nothing is shown.
  Screen* const shows = screen && !screen->quiet() ? screen : nullptr;
  const bool quiet = !shows;
  // Enough of a line for the selection and the display to judge it by.
  const std::size_t head = std::max(sel.headsize(), displayhead);
  in.reserve(head);

  // With the display on, the lines it shows are passed with the others
  // and shown as they are; only those the selection must look at stop.
  const StopSet searching = sel.stops(!quiet);
  StopSet copying;
  Kind copykind{};  // the kind that copying was made for; none at first
  ProgressSink* const shown = shows ? shows->progresslines() : nullptr;

  SourceCrc source(in.threads());
  Batch batch(out, source);
  ShownOut shownout(shows);
  // The run goes out before the CRC is caught up: its CRC joins the
  // source's at its place.
  const Reader::Hold counting(in, source), batching(in, batch), showing(in, shownout);
  for (;;) {
    const std::string_view buf = in.buffer();
    std::size_t passed;
    if (!sel.copying()) {
      // The source's CRC makes the line ends of what is passed CR LF
      // itself, on its own thread for a large source.
      batch.flush();
      passed = skiplines(buf, searching, false, Batch::most, shown);
      source.lines(buf.substr(0, passed));
      if constexpr (checking) check->passed(buf.substr(0, passed));
    } else {
      if (sel.activekind() != copykind) {
        copykind = sel.activekind();
        copying = sel.stops(!quiet);
      }
      passed = skiplines(buf, copying, true, Batch::most, shown);
      if (passed) batch.add(buf.substr(0, passed));
      if constexpr (checking) check->run(buf.substr(0, passed));
    }
    in.consume(passed);

    std::string_view line;
    const Reader::Next got = in.next(line);
    if (!batch.ok()) return Status::write;
    if (got == Reader::Next::error) return in.failure();
    if (got == Reader::Next::end || static_cast<unsigned char>(line[0]) == eofbyte) break;
    if (got == Reader::Next::piece) {
      if (const Status s = longline<checking>(in, line, head, sel, batch, source, out, shows, check); s != Status::ok)
        return s;
      continue;
    }
    oneline<checking>(line, sel, batch, source, shows, check);
    in.consume(line.size());
    if (got == Reader::Next::last) break;
  }
  batch.flush();
  if (!batch.ok()) return Status::write;
  sourcecrc = source.value();
  return Status::ok;
}

}  // namespace

Status scansource(Reader& in, Selector& sel, Sink& out, Screen* screen, std::uint16_t& sourcecrc, NodeCheck* check) {
  if (!check) return scanning<false>(in, sel, out, screen, sourcecrc, nullptr);
  Checker checker(*check, in.threads(), check->lanes);
  const Reader::Hold checking(in, checker);
  const Status s = scanning<true>(in, sel, out, screen, sourcecrc, &checker);
  if (s == Status::ok) checker.finish();
  return s;
}
