// -v: the lines that go into the extract, checked against the nodelist
// format one at a time as the scan hands them over, in its zone, region and
// net. Memory is fixed: a bit for each of the 32768 numbers of a level, and
// the first findings of each kind for the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Every kind of finding, one row each: its name, whether it is an error or
// a warning, where it stands among the findings of its line, and the texts
// it makes, {} where the finding fills in a field, a number or a byte.
//
// An error is what breaks software that reads the line, or what a
// network's own compiler rejects with its usual settings: -c -v refuses an
// extract with one. All else is a warning, which a coordinator should mend
// and no one is stopped by. The reason stands above each row, or above
// the rows it holds for.
//
// Among the findings of one line, those of the part `first` come first
// (what its bytes, length, keyword, fields and number break), then those of
// `place` (its number among the lines before it), then `rest` (its phone,
// speed and flags); within a part, in the order the rules read the line.
//
// What the rules see of a line: a line longer than the reader's buffer is
// handed over condensed by the scan (Condensed in scan.cpp), each field cut
// to its first 1,024 bytes, with the commas, spaces and bytes out of
// printable ASCII of the rest kept, up to 64 KiB in all; a line's first
// reading notes where its first 128 commas are (the flags past them are
// split as they come), and the flags given twice are found among the first
// 32 of a line.
#define SEGRAKER_FINDINGS(X)                                                                          \
  /* readers take the fields by their commas: the phone or speed is missing, or another's */        \
  X(fewfields, error, first, "a node line of {} fields, not 7 or more")                             \
  /* a reader knows a line's kind by its keyword alone, as written */                               \
  X(keyword, error, first, "unknown keyword {}")                                                    \
  /* the number is the address; 0 is the Zone, Region or Host line's own */                        \
  X(number, error, first, "number {} is not a decimal number from 1 to 32767")                      \
  /* two systems at one address: the mail of one goes to the other */                               \
  X(twicenode, error, place, "node {} appears twice in net {}:{}", "node {} appears twice in net {}", \
    "node {} appears twice")                                                                        \
  X(twicenet, error, place, "net {} appears twice in zone {}", "region {} appears twice in zone {}", \
    "net {} appears twice", "region {} appears twice")                                              \
  X(twicezone, error, place, "zone {} appears twice")                                               \
  /* the zone's number as its first region or net, right under the Zone line, as the lists of     \
     several networks have it every week and their compilers take it: the zone's net goes on      \
     under it, and no address is read twice */                                                     \
  X(zonenumber, warning, place, "region {} has its zone's number", "net {} has its zone's number")  \
  /* readers keep 1,024 characters of a line, as the later FTS-5000 asks of them: the rest is      \
     lost, or read as a line of its own */                                                          \
  X(overlong, error, first, "line of {} characters, over 1024")                                     \
  /* over the older limit, which readers of today keep whole */                                     \
  X(longline, warning, first, "line of {} characters, over 157")                                    \
  /* readers and compilers skip it; one that stops there would lose the rest */                     \
  X(emptyline, warning, first, "empty line")                                                        \
  /* readers in C end a line at a NUL, some at a CR, and the list at 0x1A; the others work the    \
     screen that shows the line */                                                                  \
  X(controlbyte, error, first, "control byte 0x{} in field {}")                                     \
  /* from 0x80 up, readers pass the byte on as it is: a name shows wrongly elsewhere */             \
  X(oddbyte, warning, first, "byte 0x{} is not printable ASCII")                                    \
  /* fields end at commas only: readers keep the space in its field */                              \
  X(space, warning, first, "space in field {}")                                                     \
  /* readers take the phone as text; a dialler skips what it cannot dial */                         \
  X(phone, warning, rest, "phone {} is neither -Unpublished- nor numbers between dashes")           \
  X(pvtphone, warning, rest, "a Pvt node with a phone number")                                      \
  /* the line is read right; no one can reach the node by it */                                     \
  X(unreachable, warning, rest, "-Unpublished-, and no Internet flag to reach the node by")         \
  /* what a comma inside a field leaves: every field after it moved on by one, the phone in the   \
     speed; compilers reject it */                                                                  \
  X(speed, error, rest, "speed {} is not a number")                                                 \
  /* readers skip a flag they do not know, or do not want twice, and read the ones after it */      \
  X(emptyflag, warning, rest, "empty flag")                                                         \
  X(twiceflag, warning, rest, "flag {} appears twice")                                              \
  X(unknownflag, warning, rest, "unknown flag {}")                                                  \
  X(oldflag, warning, rest, "flag {} is the older form of {}")                                      \
  X(userflag, warning, rest, "user flag {} before the U", "user flag {} with no comma after its U",  \
    "a second U", "user flag {} over 32 characters")                                                \
  /* a flag of a wrong value: the way in it names fails, the line is read right */                  \
  X(badflag, warning, rest, "flag {} has no host or port number", "flag {} has nothing after its colon", \
    "flag {} over 32 characters", "flag {} takes no value", "flag {} is no mail hour from 00 to 23", \
    "flag {} is no online time from A to X")                                                        \
  /* the extract is read right where a zone is given; a reader that drops zone 0 loads nothing */   \
  X(nozone, warning, place,                                                                         \
    "no Zone line in the extract places this in zone {} (-i or a zone qualifier adds one)",         \
    "no Zone line places this in a zone")

class NodeCheck {
 public:
  // The kinds, in the order of the table above, which means nothing.
  enum Kind : unsigned {
#define SEGRAKER_FINDING(name, severity, part, ...) name,
    SEGRAKER_FINDINGS(SEGRAKER_FINDING)
#undef SEGRAKER_FINDING
    kinds
  };
  enum class Severity : unsigned char { error, warning };
  enum class Part : unsigned char { first, place, rest };

  static constexpr Severity severity(Kind kind) { return rows[kind].severity; }
  static constexpr bool iserror(Kind kind) { return severity(kind) == Severity::error; }
  static constexpr Part part(Kind kind) { return rows[kind].part; }
  static constexpr std::span<const std::string_view> texts(Kind kind) { return rows[kind].texts; }

  // How many threads check the rules of the lines of a large list beside
  // the scan: 0 for as many as the CPUs allow (a test sets it, so that the
  // threads are tried on a machine of few CPUs too).
  unsigned lanes = 0;

  // The findings of one kind listed in full; the rest are counted.
  static constexpr std::size_t listed = 50;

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
  bool zonesnet_ = false;  // no Region or Host line since the Zone line: in the zone's own net

  struct Texts {
#define SEGRAKER_FINDING(name, severity, part, ...) static constexpr std::string_view name[] = {__VA_ARGS__};
    SEGRAKER_FINDINGS(SEGRAKER_FINDING)
#undef SEGRAKER_FINDING
  };
  struct Row {
    Severity severity;
    Part part;
    std::span<const std::string_view> texts;
  };
  static constexpr Row rows[kinds] = {
#define SEGRAKER_FINDING(name, severity, part, ...) {Severity::severity, Part::part, Texts::name},
      SEGRAKER_FINDINGS(SEGRAKER_FINDING)
#undef SEGRAKER_FINDING
  };
};

namespace nodecheckrows {

// No text is made by two kinds, so that a line of the report names its kind;
// a text's braces are its slots, each {} whole.
consteval bool textsapart() {
  for (unsigned a = 0; a < NodeCheck::kinds; ++a) {
    const auto these = NodeCheck::texts(static_cast<NodeCheck::Kind>(a));
    for (std::size_t i = 0; i < these.size(); ++i) {
      const std::string_view t = these[i];
      if (t.empty()) return false;
      for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k] == '}' || (t[k] == '{' && (k + 1 == t.size() || t[++k] != '}'))) return false;
      }
      for (unsigned b = 0; b < NodeCheck::kinds; ++b) {
        const auto those = NodeCheck::texts(static_cast<NodeCheck::Kind>(b));
        for (std::size_t j = 0; j < those.size(); ++j)
          if ((a != b || i != j) && those[j] == t) return false;
      }
    }
  }
  return true;
}
static_assert(textsapart(), "each text of SEGRAKER_FINDINGS once, its slots written {}");

}  // namespace nodecheckrows
