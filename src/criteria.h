// The command line: paths, switches and the table of extraction criteria.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "listbytes.h"

// The kinds of criterion. A kind's value is the letter it goes by: the one
// that an argument for a net, a region or a zone starts with (N342, r17, Z1),
// A for a bare number, which stands for its zone, its region and its net at
// once, and I for -i, which opens no segment but writes every Zone line.
enum class Kind : char { net = 'N', region = 'R', zone = 'Z', bare = 'A', allzones = 'I' };

// What a kind is, one row each in kinds[].
struct KindRow {
  Kind kind;
  std::string_view word;   // the keyword of the lines that open its segments; empty for none of its own
  std::string_view label;  // what the screen calls one of them ("Net 342")
  bool lettered;           // an argument names it by its letter
  bool qualified;          // its number may have a zone before it ("2:201"); else it is taken whole
  std::size_t endwords;    // its segment ends at a line of the first this many keywords of kinds[]
};

// Widest first: the keywords of the first three rows are those of the lines
// that open a zone, a region and a net, and a segment ends at a line of its
// own keyword or a wider one. A bare number's segments end as a net's do,
// whichever of its keys opened them.
inline constexpr KindRow kinds[] = {
    {Kind::zone, zoneword, "Zone", true, false, 1},
    {Kind::region, regionword, "Region", true, true, 2},
    {Kind::net, hostword, "Net", true, true, 3},
    {Kind::bare, {}, {}, false, true, 3},
    {Kind::allzones, {}, {}, false, false, 1},
};

// The row of kind.
constexpr const KindRow& kindrow(Kind kind) {
  for (const KindRow& row : kinds)
    if (row.kind == kind) return row;
  return kinds[0];
}
static_assert(kindrow(Kind::net).kind == Kind::net && kindrow(Kind::region).kind == Kind::region &&
                  kindrow(Kind::bare).kind == Kind::bare && kindrow(Kind::allzones).kind == Kind::allzones,
              "every kind has its row");

// One criterion. The key is what a nodelist line must start with to open a
// segment; a zone qualifier that starts with '0' restricts nothing.
struct Entry {
  std::string lintest;  // key, such as "Host,342,"
  std::string zontest;  // zone qualifier
  std::string linshow;  // label for the screen and the info block
  Kind lineflag;        // its kind
  int criterion = -1;   // index in Criteria::typed of the argument it comes from; -1 for -i
};

// The help text promises this many; a bare number takes three.
constexpr std::size_t maxentries = 20;

// The command line as read, not changed after: what a pass of the run
// decides for itself (a pass that only counts shows nothing and keeps no
// list) it keeps to itself.
struct Criteria {
  std::vector<Entry> entries;
  std::string sfilename;
  std::string dfilename;
  std::string ufilename;  // -u: the nodediff, or the base name of a chain of them
  std::string wfilename;  // -w: where the list as updated is written
  std::vector<std::string> ofilenames;  // -o: the list as tables, in each file named
  bool update = false;    // -u was given
  bool writelist = false; // -w was given
  bool quiet = false;     // -q: nothing on the screen but reasons and the code's message
  bool zoneflag = false;  // -i: write every Zone line as context
  bool check = false;     // -c: a source that fails its CRC check is refused
  bool verify = false;    // -v: the lines extracted are checked against the nodelist format
  std::vector<std::string> typed;  // the criterion arguments, in order, as typed
};

int min(int one, int two);

// True when a zone qualifier restricts its entry to one zone.
bool restricted(const std::string& zone);

// Scans argv[1..argc-1] into c. Returns 0 to go on, or -1 when the command
// line asks for help (the scan stops there). Checks no limit itself.
int scanargs(int argc, char* argv[], Criteria& c);
