// -v beside the scan: the lines that go into the extract, numbered as in
// the list read, handed to the checks as the scan passes them, on threads
// of their own for a large list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "lineends.h"
#include "read/reader.h"
#include "select/nodecheck.h"

// What each line breaks alone is checked on several threads at once, a
// stretch of lines each, as many threads as keep up with the scan, the
// others asleep; the place of each line among those before it on one more
// thread, which sees them all in order. Stretches point into the reader's
// buffer, so the Checker holds it (Reader::Hold) until letgo(). A list of a
// few megabytes is checked by the scan itself, as is any list where the
// process may use few CPUs.
class Checker : public Holder {
 public:
  // The first line, which the head takes, is line 1; the scan hands over
  // every line after it. threaded as for SourceCrc; lanes, the rules' lanes
  // to start, 0 for as many as the CPUs allow (or SEGRAKER_LANES says).
  Checker(NodeCheck& into, bool threaded, unsigned lanes = 0);
  ~Checker();
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // Whole lines passed over, none of which goes into the extract.
  void passed(std::string_view lines) { number_ += countlines(lines); }

  // Whole lines that go into the extract, as they lie in the buffer (the
  // last of the list may lack its line feed).
  void run(std::string_view lines);

  // One line the selection judged: checked when it goes into the extract;
  // a Zone line that does not still places what follows.
  void one(std::string_view line, bool copied);

  // One line that is not in the buffer (what the scan kept of a line longer
  // than it, whose own length, line end not counted, is length), checked
  // at once.
  void kept(std::string_view line, std::size_t length, bool copied);

  void letgo(bool all) override;

  // Every line checked: the findings are all in the NodeCheck.
  void finish();

  // Below this many bytes of lines checked no thread is started.
  static constexpr std::size_t threadfrom = 4 << 20;

 private:
  struct Lane;
  struct Job {
    const char* bytes;
    std::size_t length;    // end: the lane's last job
    std::uint64_t first;   // the number of the first line
    bool zone;             // a Zone line that does not go into the extract
  };
  static constexpr std::size_t joblength = 64 * 1024;  // and the rest of its last line
  static constexpr std::size_t end = static_cast<std::size_t>(-1);

  void checkhere(std::string_view lines, std::uint64_t first);
  bool start();
  void flush();
  void fence();
  void stop();

  NodeCheck& into_;
  bool threaded_;
  std::uint64_t number_ = 1;  // of the last line handed over
  Job pending_{nullptr, 0, 0, false};  // lines not handed to a lane yet
  std::size_t given_ = 0;              // bytes of lines so far, before the threads
  std::unique_ptr<Lane[]> lanes_;      // the rules' lanes, then the places'
  unsigned nrules_ = 0;
  unsigned want_;
  bool started_ = false;
};
