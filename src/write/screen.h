// The run's screen: the one unit that writes to standard output and
// standard error. The rest of the run tells it what happens; how it shows
// (or does not show) that is decided here alone: quiet runs, an extract
// that is standard output itself (every message then goes to standard
// error), and the line ends of the system's text streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "criteria.h"
#include "progress.h"

// What the run reads and writes, shown before the scan.
struct Opening {
  std::vector<std::string> notes;    // what the choice of the list says: re-issues, headers not believed, files passed over
  std::string reading;               // the source, when the screen names it; empty otherwise
  std::vector<std::string> applying; // the nodediffs applied, in order
  std::string nonefollows;           // the list that no nodediff follows, with -u; empty otherwise
  std::string writing;               // the list -w keeps, when it writes one
  const std::vector<Entry>* entries = nullptr;
};

// The screen of one run, owned by the run's top: nothing of it is kept
// anywhere else, so a pass that only counts, or a test, has one of its own.
class Screen {
 public:
  // quiet: -q, from the start; nothing but reasons and the code's message
  // is shown.
  explicit Screen(bool quiet = false);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The extract is standard output: everything shown goes to standard
  // error from now on, and only reasons and the code's message are shown
  // (the message of a source that shrinks under its map too).
  void extractisoutput();

  // While hushed (a pass that only counts the extract), nothing but
  // reasons is shown.
  void hush(bool hushed) { hushed_ = hushed; }

  bool quiet() const { return quiet_ || toerr_ || hushed_; }

  void opening(const Opening& what);

  // A line the scan passes (shown when it is a Zone, Region or Host line).
  void progress(std::string_view line);

  // Where a scan that passes over lines in bulk shows those of them that
  // the display shows, in their order among the lines given to
  // progress(); null when nothing is shown.
  ProgressSink* progresslines();

  // The status lines shown so far go to standard output's stream. They are
  // gathered before, to go there as a few large writes; the scan hands them
  // on whenever it waits for the source, so that the screen never lags
  // further behind than that. Everything else shown hands them on first.
  void progressout();

  // The extract's CRC, once it is in place.
  void crc(std::uint16_t value);

  // The source's own CRC against what its first line states, and the
  // criteria that found nothing (held as Selector::held gives it).
  void verdict(std::uint16_t computed, std::optional<unsigned> stated, const Criteria& c,
               const std::vector<bool>& held);

  // -v: the findings of the checks of the lines extracted and their
  // summary, as one text of whole lines, after the verdict.
  void checked(std::string_view report);

  // Why the run cannot go on, as a sentence, shown even when quiet; below
  // the progress display when one is running.
  void reason(std::string_view why, bool belowprogress = false);

  // A line of what the run did, shown unless quiet.
  void note(std::string_view line);

  // The last line of a run that went well.
  void closing();

  // Prints a blank line, then the message of ernum (1..12) or, for any
  // other number, the help screen. Returns ernum, the status the run ends
  // with: the run's top calls it as its last word, and only there.
  int help(int ernum);

 private:
  class Gathered;
  std::FILE* messages() const { return toerr_ ? stderr : stdout; }

  bool quiet_;
  bool toerr_ = false;   // the extract is standard output
  bool hushed_ = false;
  std::unique_ptr<Gathered> gathered_;
};

// The screen line that gives the verdict, with its line feed.
std::string crcverdict(std::uint16_t computed, std::optional<unsigned> stated);

// One screen line for each criterion of c that held[] marks as not found
// in the source, in command-line order; held is indexed like c.typed.
std::string notfound(const Criteria& c, const std::vector<bool>& held);

// What Screen::help does, on a screen of its own: for the help screen
// itself, shown before any run has one.
int helpscrn(int ernum);
