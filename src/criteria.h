// The command line: paths, switches and the table of extraction criteria.
#pragma once

#include <string>
#include <vector>

// One criterion. The key is what a nodelist line must start with to open a
// segment; a zone qualifier that starts with '0' restricts nothing.
struct Entry {
  std::string lintest;  // key, such as "Host,342,"
  std::string zontest;  // zone qualifier
  std::string linshow;  // label for the screen and the info block
  int lineflag;         // kind: 'N', 'R', 'Z', 'A' (bare number) or 'I'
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
  bool update = false;    // -u was given
  bool writelist = false; // -w was given
  bool quiet = false;     // -q: nothing on the screen but reasons and the code's message
  bool zoneflag = false;  // -i: write every Zone line as context
  bool check = false;     // -c: a source that fails its CRC check is refused
  std::vector<std::string> typed;  // the criterion arguments, in order, as typed
};

int min(int one, int two);

// True when a zone qualifier restricts its entry to one zone.
bool restricted(const std::string& zone);

// Scans argv[1..argc-1] into c. Returns 0 to go on, or -1 when the command
// line asks for help (the scan stops there). Checks no limit itself.
int scanargs(int argc, char* argv[], Criteria& c);
