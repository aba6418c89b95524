// -v: the lines that go into the extract, checked against the nodelist
// format one at a time as the scan hands them over, in its zone, region and
// net. Memory is fixed: a bit for each of the 32768 numbers of a level, and
// the first findings of each kind for the report.
#pragma once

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
    longline,          // warning: a line over 157 characters
    emptyline,         // warning: an empty line among the node lines
    oddbyte,           // warning: a byte outside printable ASCII
    space,             // warning: a space in a field
    phone,             // warning: a phone field of no known form
    pvtphone,          // warning: a Pvt node with a phone number
    unreachable,       // warning: no phone number and no Internet flag to reach the node by
    speed,             // warning: a speed that is not a number
    emptyflag,         // warning
    twiceflag,         // warning: the same flag twice on a line
    unknownflag,       // warning
    oldflag,           // warning: a flag of the older form, converted since
    userflag,          // warning: a user flag out of place, a second U, one too long
    badflag,           // warning: a flag with a value of the wrong form
    nozone,            // warning: nets or regions with no Zone line before them
    kinds
  };

  // How many threads check the rules of the lines of a large list beside
  // the scan: 0 for as many as the CPUs allow (a test sets it, so that the
  // threads are tried on a machine of few CPUs too).
  unsigned lanes = 0;

  // The findings of one kind listed in full; the rest are counted.
  static constexpr std::size_t listed = 50;

  static bool iserror(Kind kind) { return kind <= twicezone; }

  // What a stretch of lines gave: each kind counted, the first `listed` of
  // it kept with their text. Stretches checked apart (on threads of their
  // own) are added together at the end, and the report is the same as if
  // one had checked them all in order.
  class Findings {
   public:
    // Counts a finding of kind; whether it is among those listed, so that
    // its text is made only then.
    bool note(Kind kind) { return count_[kind]++ < listed; }
    void list(Kind kind, std::uint64_t line, std::string what) { listed_.push_back({kind, line, std::move(what)}); }
    void countline() { ++checked_; }
    void add(Findings&& other);

    std::uint64_t checked() const { return checked_; }
    std::uint64_t count(Kind kind) const { return count_[kind]; }
    std::uint64_t errors() const;
    std::uint64_t warnings() const;
    std::string report() const;

   private:
    struct Finding {
      Kind kind;
      std::uint64_t line;
      std::string text;
    };
    std::vector<Finding> listed_;  // at most listed of each kind from each stretch
    std::uint64_t count_[kinds] = {};
    std::uint64_t checked_ = 0;
  };

  // Checks one line that goes into the extract (its line end with it or
  // not), numbered as in the list read. Of a line too long to be held,
  // text is what was kept of it and length its own length, line end not
  // counted.
  void line(std::string_view text, std::uint64_t number, std::size_t length = 0) {
    const std::string_view body = nodebody(text);
    if (body.data() == nullptr) return;
    rules(body, number, found_, length ? length : body.size());
    place(body, number);
  }

  // A Zone line that stays out of the extract: what follows is in its
  // zone, though the line itself is not checked.
  void zone(std::string_view text);

  // The two halves of line(), for checking on threads of their own. The
  // line's text without its end, or null for a comment line, which is not
  // checked.
  static std::string_view nodebody(std::string_view text);
  // What the line alone breaks, into any findings: lines are checked so in
  // any order and anywhere.
  static void rules(std::string_view body, std::uint64_t number, Findings& into, std::size_t length);
  // Its place among the lines before it (a number twice in its net, zone or
  // the list, no Zone line before it): the lines in their order, one at a
  // time.
  void place(std::string_view body, std::uint64_t number);

  // Findings made elsewhere, of lines given to rules() alone.
  void add(Findings&& other) { found_.add(std::move(other)); }

  std::uint64_t checked() const { return found_.checked(); }
  std::uint64_t errors() const { return found_.errors(); }
  std::uint64_t warnings() const { return found_.warnings(); }
  std::uint64_t count(Kind kind) const { return found_.count(kind); }

  // The report, a line each: the findings listed, in the order of the
  // list, each kind's overflow counted after its last listed finding, and
  // the summary.
  std::string report() const { return found_.report(); }

 private:
  void placed(std::string_view key, unsigned value, std::uint64_t at);

  // A bit for each of the 32768 numbers of a level, cleared by the words
  // set: a net of a few nodes is not 4 KiB of zeros.
  class Numbers {
   public:
    bool test(unsigned n) const { return words_[n >> 6] >> (n & 63) & 1; }
    void set(unsigned n) {
      words_[n >> 6] |= std::uint64_t{1} << (n & 63);
      used_[n >> 12] |= std::uint64_t{1} << ((n >> 6) & 63);
    }
    void clear();

   private:
    std::uint64_t words_[512] = {};
    std::uint64_t used_[8] = {};  // a bit for each word of words_ that may be set
  };

  Findings found_;
  Numbers zones_, nets_, nodes_;
  bool inzone_ = false;  // a Zone line has been seen
  bool placed_ = false;  // the current zone's Zone line is in the extract, or its absence reported
  unsigned zone_ = 0;
  unsigned net_ = 0;
  bool innet_ = false;   // a Zone, Region or Host line has opened a net
};
