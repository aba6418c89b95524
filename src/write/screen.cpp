#include "write/screen.h"

#include <cstdio>

#include "messages.h"
#include "progress.h"
#include "signals.h"

// Everything goes through the C library's streams, stdout in the order the
// run tells it, so that a screen caught in a file reads as it showed; on
// Windows they are text streams, which end each line in CR LF there.
// The status lines shown and not yet handed to standard output. A scan
// shows one for every few hundred bytes it passes, far more often than a
// call of the C library's stream is cheap; gathered here, they go there a
// few hundred at a time, and the stream's own buffering does the rest: it
// is never flushed for them, so a scan of many nets does not wait on the
// terminal, and standard output that fails changes nothing.
class Screen::Gathered final : public ProgressSink {
 public:
  void line(const char* p, std::size_t n) override {
    if (used_ > sizeof bytes_ - (screenwidth + 1)) out();
    if (progressline(p, n, bytes_ + used_)) used_ += screenwidth + 1;
  }

  void out() {
    if (used_ == 0) return;
    std::fwrite(bytes_, 1, used_, stdout);
    used_ = 0;
  }

  // A run that ends another way than by a last message loses none.
  ~Gathered() { out(); }

 private:
  char bytes_[800 * (screenwidth + 1)];
  std::size_t used_ = 0;
};

Screen::Screen(bool quiet) : quiet_(quiet), gathered_(std::make_unique<Gathered>()) {}

Screen::~Screen() = default;

void Screen::extractisoutput() {
  toerr_ = true;
  faultmessagesto(2);
}

void Screen::opening(const Opening& what) {
  if (quiet()) return;
  gathered_->out();
  std::printf("\n%s Version %s for %s\n", title, version, opsystem);
  std::printf("%s\n", rights);
  for (const std::string& note : what.notes) std::printf("%s\n", note.c_str());
  if (!what.reading.empty()) std::printf("Reading %s\n", what.reading.c_str());
  for (const std::string& diff : what.applying) std::printf("Applying %s\n", diff.c_str());
  if (!what.nonefollows.empty()) std::printf("No nodediff follows %s\n", what.nonefollows.c_str());
  if (!what.writing.empty()) std::printf("Writing %s\n", what.writing.c_str());
  std::printf("Extracting:   ");
  if (what.entries)
    for (const Entry& e : *what.entries) std::printf("%s\n              ", e.linshow.c_str());
  std::printf("\n");
}

void Screen::progress(std::string_view line) {
  if (!quiet()) gathered_->line(line.data(), line.size());
}

ProgressSink* Screen::progresslines() {
  return quiet() ? nullptr : gathered_.get();
}

void Screen::progressout() {
  gathered_->out();
}

void Screen::crc(std::uint16_t value) {
  gathered_->out();
  if (!quiet()) std::printf("%s\nCRC: %u\n", spaces, static_cast<unsigned>(value));
}

void Screen::verdict(std::uint16_t computed, std::optional<unsigned> stated, const Criteria& c,
                     const std::vector<bool>& held) {
  gathered_->out();
  if (quiet()) return;
  std::fputs(crcverdict(computed, stated).c_str(), stdout);
  std::fputs(notfound(c, held).c_str(), stdout);
}

void Screen::checked(std::string_view report) {
  gathered_->out();
  if (!quiet()) std::fwrite(report.data(), 1, report.size(), stdout);
}

void Screen::reason(std::string_view why, bool belowprogress) {
  if (why.empty()) return;
  gathered_->out();
  // A progress line is left without its line end: the reason goes below it.
  const bool below = belowprogress && !quiet();
  std::fprintf(messages(), below ? "\n%.*s\n" : "%.*s\n", static_cast<int>(why.size()), why.data());
}

void Screen::note(std::string_view line) {
  gathered_->out();
  if (!quiet()) std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
}

void Screen::closing() {
  gathered_->out();
  if (!quiet()) std::printf("%s\nExtraction complete.  Thank-you for using %s.\n\n", spaces, title);
}

int Screen::help(int ernum) {
  // The leading line feed moves the text below a status line that the
  // progress display may have left without a line end.
  gathered_->out();
  std::fputs("\n", messages());
  if (const char* text = errmessage(ernum)) {
    std::fputs(text, messages());
  } else {
    std::printf("%s Version %s for %s\n", title, version, opsystem);
    std::printf("%s\n\n", rights);
    std::fputs(helptext, stdout);
  }
  return ernum;
}

int helpscrn(int ernum) {
  return Screen().help(ernum);
}

std::string crcverdict(std::uint16_t computed, std::optional<unsigned> stated) {
  const std::string crc = "Source CRC: " + std::to_string(computed);
  if (!stated) return crc + "; its first line states none.\n";
  if (*stated == computed) return crc + ", as its first line states.\n";
  return crc + ", but its first line states " + std::to_string(*stated) + ": the source is damaged.\n";
}

std::string notfound(const Criteria& c, const std::vector<bool>& held) {
  std::string lines;
  for (std::size_t k = 0; k < c.typed.size(); ++k)
    if (k >= held.size() || !held[k]) lines += "Not found in the source: " + c.typed[k] + "\n";
  return lines;
}
