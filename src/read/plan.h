// Which list a run reads and which nodediffs bring it up to date, chosen
// before anything is opened for the cut: every list the run can see (those
// of -s, and the full lists that arrive where -u looks, plain, packed or in
// infopacks) and every nodediff there, as one graph whose lists are told
// apart by their first lines and joined by the diffs. The run reaches the
// newest list by the date its header states; of two issues of one day's
// list (a re-issue) the one reached through the newer file; and a file that
// cannot be read holds the run up only where it might hold something newer
// than what the good files reach.
//
// The states of a file as the plan sees it:
//
//   found ──examine──> list     a start of the graph (one of ours)
//                 ├──> diff     an edge, from the list it is for to the one it gives
//                 ├──> damaged  held against the list reached (block, or pass with a note)
//                 └──> other    not a nodelist of ours: passed in silence
//
// A packed file on the chosen way is read to its end before the plan is
// taken; one found damaged then is damaged, and the plan is made again.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "read/newest.h"
#include "status.h"

struct Plan {
  std::string list;                // the list to read
  std::vector<std::string> diffs;  // the diffs to apply to it, in order
  bool listfound = false;          // the list is a choice of the plan, not the file -s names
  // Lines for the screen, before the Reading line: a re-issue taken, a
  // header not believed, a damaged file passed over.
  std::vector<std::string> notes;
  std::vector<FileInfo> inputs;    // every nodediff given or found, applied or not
  std::string why;                 // why the plan failed, as a sentence
};

// Makes the plan for -s source and, where update, -u diffs; destination is
// the extract, which is never read as a list. today is the clock's, for
// the headers to believe. Status::ok, or the status the run ends with and
// plan.why saying why: Status::input where there is no list at all or a
// place to look in is not there, Status::read for a damaged list that may
// be newer, Status::diffnotfollow where a newer list cannot be reached,
// Status::diffdamaged for a damaged diff that may hold one.
Status makeplan(const std::string& source, bool update, const std::string& diffs, const std::string& destination,
                const ListDate& today, Plan& plan);

// The network a list's first line names: its first word after ";A",
// lowercased ("FidoNet" in ";A FidoNet Nodelist for ..." gives "fidonet");
// empty when there is none.
std::string networkof(std::string_view firstline);

// Whether the day number of a name, as files are named (the last digits
// of NAME.123 or NAME.Z23), can be that of one of the `within` days after
// the list of date d: a file whose contents cannot be read might then hold
// a newer list.
bool namedafter(int nameday, bool threedigits, const ListDate& d, int within);
