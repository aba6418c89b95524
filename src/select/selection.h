// The selection rules: which lines of the source go into the extract, and
// which lines the scan must look at for that and for the progress display.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "criteria.h"
#include "select/skip.h"

// 1 when linetst1 is a prefix of inputline, else 0. Case-sensitive.
int linetest(std::string_view linetst1, std::string_view inputline);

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

  // The Action bits for a line that is not empty. Only the line's first
  // headsize() bytes are looked at, so a longer line may be cut there.
  unsigned select(std::string_view line);

  // How much of a line select() needs: the longest key, and a Zone line's
  // number one byte longer than the longest zone qualifier (a longer zone
  // number matches no qualifier, however it goes on).
  std::size_t headsize() const { return headsize_; }

  // Which lines can matter now, by their first byte. The rule the set obeys:
  // a line whose first byte is not in it is one that select() passes over
  // without a change of state (held criteria included) and that, while
  // searching, writes nothing, and while copying, is written as it stands.
  // With shown, the set also shows (StopSet::show): the lines the display
  // shows are passed as any other line the set does not stop, and shown by
  // the skip. The end-of-file byte is always in it.
  StopSet stops(bool shown) const;

  bool copying() const { return !flag_; }
  Kind activekind() const { return active_; }

  // For each criterion of the command line (indexed like Criteria::typed),
  // whether some line so far would open its segment: its key, in its zone
  // when it has one, whether or not another segment already took the line.
  // A bare number is held by any of its three entries.
  const std::vector<bool>& held() const { return held_; }

 private:
  bool zonecontext() const;
  // Whether line would open the segment of e in the current zone.
  bool opens(const Entry& e, std::string_view line) const;
  void markheld(std::string_view line);

  const Criteria& crit_;
  bool flag_ = true;  // true while searching
  Kind active_{};     // kind of the entry that opened the current segment; none before the first
  std::size_t endwords_ = 1;  // of the keywords of kinds[], how many end it
  std::string curzone_ = "0";  // cut to zonekeep_ bytes
  std::size_t zonekeep_ = 1;
  std::size_t headsize_ = 0;
  bool keystart_[256] = {};  // first bytes of the keys that can open a segment
  std::vector<bool> held_;
  std::size_t unheld_ = 0;   // criteria not held yet
};
