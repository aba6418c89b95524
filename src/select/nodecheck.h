// -v: the lines that go into the extract, checked against the nodelist
// format one at a time as the scan hands them over, in its zone, region and
// net. Memory is fixed: a bit for each of the 32768 numbers of a level, and
// the first findings of each kind for the report.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class NodeCheck {
 public:
  // What a finding is about. Errors make a reader take a line or an
  // address wrongly; warnings are what readers cope with and a
  // coordinator should mend.
  enum Kind : unsigned {
    fewfields,         // error: a node line of fewer than seven fields
    keyword,           // error: none of the keywords
    number,            // error: not decimal, or outside 1 to 32767
    twicenode,         // error: a node number twice in its net
    twicenet,          // error: a net or region number twice in its zone
    twicezone,         // error: a zone number twice
    oddbyte,           // warning: a byte outside printable ASCII
    space,             // warning: a space in a field
    phone,             // warning: a phone field of no known form
    unpublishedphone,  // warning: -Unpublished- on a line that is not Pvt
    pvtphone,          // warning: a Pvt node with a phone number
    speed,             // warning: a speed that is not a number
    emptyflag,         // warning
    unknownflag,       // warning
    oldflag,           // warning: a flag of the older form, converted since
    userflag,          // warning: a user flag out of place, a second U, one too long
    badflag,           // warning: a flag with a value of the wrong form
    nozone,            // warning: nets or regions with no Zone line before them
    kinds
  };

  // The findings of one kind listed in full; the rest are counted.
  static constexpr std::size_t listed = 50;

  // Checks one line that goes into the extract (its line end with it or
  // not), numbered as in the list read.
  void line(std::string_view text, std::uint64_t number);

  // A Zone line that stays out of the extract: what follows is in its
  // zone, though the line itself is not checked.
  void zone(std::string_view text);

  std::uint64_t checked() const { return checked_; }
  std::uint64_t errors() const;
  std::uint64_t warnings() const;
  std::uint64_t count(Kind kind) const { return count_[kind]; }

  // The report, a line each: the findings listed, in the order of the
  // list, each kind's overflow counted after its last listed finding, and
  // the summary.
  std::string report() const;

  static bool iserror(Kind kind) { return kind <= twicezone; }

 private:
  // Counts a finding of kind; whether it is among those listed, so that
  // its text is made only then.
  bool note(Kind kind);
  void list(Kind kind, std::uint64_t at, std::string what);
  void place(std::string_view key, unsigned value, std::uint64_t at);
  void flag(std::string_view flag, bool& user, std::uint64_t at);
  void oddline(std::string_view body, std::uint64_t at);

  struct Finding {
    Kind kind;
    std::uint64_t line;
    std::string text;
  };
  std::vector<Finding> listed_;  // at most listed of each kind
  std::uint64_t count_[kinds] = {};
  std::uint64_t checked_ = 0;

  std::bitset<32768> zones_, nets_, nodes_;
  bool inzone_ = false;  // a Zone line has been seen
  bool placed_ = false;  // the current zone's Zone line is in the extract, or its absence reported
  unsigned zone_ = 0;
  unsigned net_ = 0;
  bool innet_ = false;   // a Zone, Region or Host line has opened a net
};
