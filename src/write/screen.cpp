#include "write/screen.h"

#include <cstdio>

#include "messages.h"
#include "progress.h"

// Everything goes through the C library's streams, stdout in the order the
// run tells it, so that a screen caught in a file reads as it showed; on
// Windows they are text streams, which end each line in CR LF there.
namespace {

bool quietrun = false;
bool toerr = false;  // the extract is standard output

// Where messages and reasons go.
std::FILE* messagestream() {
  return toerr ? stderr : stdout;
}

}  // namespace

namespace screen {

void setquiet(bool quiet) {
  quietrun = quiet;
}

bool quiet() {
  return quietrun || toerr;
}

void extractisoutput() {
  toerr = true;
}

void opening(const Opening& what) {
  if (quiet()) return;
  std::printf("\n%s Version %s for %s\n", title, version, opsystem);
  std::printf("%s\n", rights);
  if (!what.reading.empty()) std::printf("Reading %s\n", what.reading.c_str());
  for (const std::string& diff : what.applying) std::printf("Applying %s\n", diff.c_str());
  if (!what.nonefollows.empty()) std::printf("No nodediff follows %s\n", what.nonefollows.c_str());
  if (!what.writing.empty()) std::printf("Writing %s\n", what.writing.c_str());
  std::printf("Extracting:   ");
  if (what.entries)
    for (const Entry& e : *what.entries) std::printf("%s\n              ", e.linshow.c_str());
  std::printf("\n");
}

void progress(std::string_view line) {
  if (quiet()) return;
  static std::string text;
  if (const char end = progresstext(line, text)) {
    // Not flushed: the stream's own buffering keeps a scan of many nets
    // from waiting on the terminal.
#ifdef _WIN32
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::putc(end, stdout);
#else
    fwrite_unlocked(text.data(), 1, text.size(), stdout);
    putc_unlocked(end, stdout);
#endif
  }
}

void crc(std::uint16_t value) {
  if (!quiet()) std::printf("%s\nCRC: %u\n", spaces, static_cast<unsigned>(value));
}

void verdict(std::uint16_t computed, std::optional<unsigned> stated, const Criteria& c,
             const std::vector<bool>& held) {
  if (quiet()) return;
  std::fputs(crcverdict(computed, stated).c_str(), stdout);
  std::fputs(notfound(c, held).c_str(), stdout);
}

void checked(std::string_view report) {
  if (!quiet()) std::fwrite(report.data(), 1, report.size(), stdout);
}

void reason(std::string_view why, bool belowprogress) {
  if (why.empty()) return;
  // A progress line is left without its line end: the reason goes below it.
  const bool below = belowprogress && !quiet();
  std::fprintf(messagestream(), below ? "\n%.*s\n" : "%.*s\n", static_cast<int>(why.size()), why.data());
}

void note(std::string_view line) {
  if (!quiet()) std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
}

void closing() {
  if (!quiet()) std::printf("%s\nExtraction complete.  Thank-you for using %s.\n\n", spaces, title);
}

}  // namespace screen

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

int helpscrn(int ernum) {
  // The leading line feed moves the text below a status line that the
  // progress display may have left without a line end.
  std::fputs("\n", messagestream());
  if (const char* text = errmessage(ernum)) {
    std::fputs(text, messagestream());
  } else {
    std::printf("%s Version %s for %s\n", title, version, opsystem);
    std::printf("%s\n\n", rights);
    std::fputs(helptext, stdout);
  }
  return ernum;
}
