// The week's update as hubs really ship it, end to end: a diff re-issued
// after its first issue was applied, a copy of a list dated decades ahead, a
// day number typed wrong, an infopack that holds only the diff, the full
// list zipped in the inbound folder after a missed diff, a ZIP still being
// received beside the good diff, the inbound folder itself as -u. Each row
// is a whole run: its status, the screen's lines, the list kept and the
// extract, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "diffmodel.h"
#include "runner.h"
#include "texts.h"
#include "weekfiles.h"

namespace {

// The weekday (0 Sunday), month (1-12) and day of the month of day `day`
// of `year`, counted from 1970-01-01, a Thursday (the calendar of
// std::chrono is not in every C++ library the project builds with).
struct Civil {
  int weekday, month, dom;
};
Civil civil(int year, int day) {
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  long long days = 0;
  for (int y = 1970; y < year; ++y) days += (y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 366 : 365;
  days += day - 1;
  Civil c{static_cast<int>((days + 4) % 7), 1, day};
  while (c.dom > lengths[c.month - 1] + (c.month == 2 && leap ? 1 : 0)) {
    c.dom -= lengths[c.month - 1] + (c.month == 2 && leap ? 1 : 0);
    ++c.month;
  }
  return c;
}

// A first line as a network's compiler writes it, with the date text of
// day `day` of `year` (or the date text of textday when it is another
// day, as a typo gives), CRC field to be stamped.
std::string header(const std::string& net, int year, int day, int textday = 0) {
  const Civil c = civil(year, textday ? textday : day);
  static const char* const weekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", day);
  return ";A " + net + " Nodelist for " + weekdays[c.weekday] + ", " + months[c.month - 1] + " " +
         std::to_string(c.dom) + ", " + std::to_string(year) + " -- Day number " + digits + " : 00000";
}

// list with its first line (less the line end) made line, and its CRC
// stamped to fit.
std::string restamp(const std::string& list, const std::string& line) {
  return stampcrc(line + list.substr(list.find("\r\n")));
}

std::string firstof(const std::string& text) {
  return text.substr(0, text.find('\n') + 1);
}

// A year's lists of one network, big enough that a ZIP of one is more than
// 9,000 bytes, and one of another network of the same days.
struct Lists {
  std::string l051, l058, l065a, l065b, l072, l191, l198, typo298, ahead, other065, other072;
  Lists() {
    const std::string base = makelist(21, 51, 160, true);
    l051 = restamp(base, header("tqwnet", 2026, 51));
    l058 = restamp(editlist(l051, 61, 58, 0.05), header("tqwnet", 2026, 58));
    l065a = restamp(editlist(l058, 62, 65, 0.05), header("tqwnet", 2026, 65));
    l065b = restamp(editlist(l058, 63, 65, 0.05), header("tqwnet", 2026, 65));
    l072 = restamp(editlist(l065b, 64, 72, 0.05), header("tqwnet", 2026, 72));
    l191 = restamp(editlist(l072, 65, 191, 0.05), header("tqwnet", 2026, 191));
    l198 = restamp(editlist(l191, 66, 198, 0.05), header("tqwnet", 2026, 198));
    typo298 = restamp(l198, header("tqwnet", 2026, 298, 198));
    ahead = restamp(l058, header("tqwnet", 2062, 198));
    other065 = restamp(makelist(22, 65, 20, true), header("Othernet", 2026, 65));
    other072 = restamp(editlist(other065, 67, 72, 0.1), header("Othernet", 2026, 72));
  }
};

const Lists& lists() {
  static const Lists l;
  return l;
}

constexpr long long basetime = 1760000000;

using File = WeekFile;

struct Row {
  const char* what;
  std::vector<File> files;
  std::vector<std::string> args;  // before -d seg.txt Z1
  int status;
  std::vector<std::string> lines;  // the screen holds each, on a line of its own, in this order
  std::string keptname;            // the list kept in nl/, empty for none written
  std::string kept;                // its bytes, as the hub publishes them
  std::string cutfrom;             // the list the extract is the cut of; empty: no extract
  std::string listname;            // the name the info block gives it
  std::function<void(const TempDir&)> more = {};  // anything else to make first
};

// The extract a run cuts from list, named name in the info block.
std::string extractof(const std::string& list, const std::string& name) {
  TempDir ref;
  writefile(ref.file(name), list);
  const RunResult r = runsegraker(ref.path(), {"-q", "-s", name, "-d", "seg.txt", "Z1"});
  EXPECT_EQ(r.status, 0) << r.out;
  return readfile(ref.file("seg.txt"));
}

TEST(Hub, TheWeekFollowsTheHubThroughReissuesAndStrayFiles) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  const Lists& l = lists();
  ASSERT_NE(firstof(l.l065a), firstof(l.l065b)) << "two issues of day 65 need two first lines";
  const std::string d65a = makediff(l.l051, l.l065a), d65b = makediff(l.l051, l.l065b);
  const std::string notfollow = message("Nodediff does not follow the source nodelist");
  const std::vector<std::string> daily = {"-s", "nl/tqwnet", "-u", "in/tqwnet", "-w", "nl/"};
  const std::vector<Row> rows = {
      {"a re-issued diff after the first issue was applied: the newer file wins",
       {{"nl/tqwnet.051", l.l051, 0}, {"nl/tqwnet.065", l.l065a, 100}, {"in/tqwnet.d65", d65b, 200}},
       daily,
       0,
       {"Re-issue: in/tqwnet.d65 gives the list of day 65 of 2026 anew, in place of nl/tqwnet.065.",
        "Applying tqwnet.d65", "Writing tqwnet.065"},
       "tqwnet.065",
       l.l065b,
       l.l065b,
       "tqwnet.065"},
      {"the same when the first issue's diff is still there beside the re-issue",
       {{"nl/tqwnet.051", l.l051, 0}, {"in/tqwnet.d65", d65a, 100}, {"in/tqwnet.e65", d65b, 200}},
       {"-s", "nl/tqwnet", "-u", "in/", "-w", "nl/"},
       0,
       {"Re-issue: in/tqwnet.e65 gives the list of day 65 of 2026 anew, in place of in/tqwnet.d65.",
        "Applying tqwnet.e65", "Writing tqwnet.065"},
       "tqwnet.065",
       l.l065b,
       l.l065b,
       "tqwnet.065"},
      {"a re-issue whose file time is the kept list's cannot be told: status 10, both named",
       {{"nl/tqwnet.051", l.l051, 0}, {"nl/tqwnet.065", l.l065a, 100}, {"in/tqwnet.d65", d65b, 100}},
       daily,
       10,
       {"nl/tqwnet.065 and in/tqwnet.d65 give two issues of the list of day 65 of 2026, and their file times do "
        "not tell which is the later: remove the one withdrawn."},
       "",
       "",
       "",
       ""},
      {"a newer re-issue for a list that is not here: the kept list is not current",
       {{"nl/tqwnet.065", l.l065a, 100}, {"in/tqwnet.d65", d65b, 200}},
       daily,
       10,
       {"in/tqwnet.d65 does not follow tqwnet.065: it gives another issue of that list, from the list of day 51 of "
        "2026, which is not here."},
       "",
       "",
       "",
       ""},
      {"the withdrawn issue's diff, older than the re-issue kept, passes",
       {{"nl/tqwnet.051", l.l051, 0}, {"nl/tqwnet.065", l.l065b, 300}, {"in/tqwnet.d65", d65a, 200}},
       daily,
       0,
       {"Re-issue: nl/tqwnet.065 gives the list of day 65 of 2026 anew, in place of in/tqwnet.d65.",
        "Reading tqwnet.065", "No nodediff follows tqwnet.065"},
       "",
       "",
       l.l065b,
       "tqwnet.065"},
      {"a copy dated decades ahead is not believed, and the diffs go on",
       {{"nl/tqwnet.058", l.l058, 0}, {"nl/tqwnet.198", l.ahead, 500}, {"in/tqwnet.d65", makediff(l.l058, l.l065a), 100}},
       daily,
       0,
       {"The header of nl/tqwnet.198 is not believed: it states July 17, 2062, more than 14 days after today.",
        "Reading tqwnet.058", "Applying tqwnet.d65", "Writing tqwnet.065"},
       "tqwnet.065",
       l.l065a,
       l.l065a,
       "tqwnet.065"},
      {"a day number typed wrong is not believed; the right list follows",
       {{"nl/tqwnet.191", l.l191, 0}, {"nl/tqwnet.298", l.typo298, 300}, {"in/tqwnet.d98", makediff(l.l191, l.l198), 200}},
       daily,
       0,
       {"The header of nl/tqwnet.298 is not believed: it states day 298 for July 17, 2026, which is day 198.",
        "Reading tqwnet.191", "Applying tqwnet.d98", "Writing tqwnet.198"},
       "tqwnet.198",
       l.l198,
       l.l198,
       "tqwnet.198"},
      {"a list not believed is read when nothing else is left, with the same line",
       {{"nl/tqwnet.298", l.typo298, 300}},
       {"-s", "nl/tqwnet"},
       0,
       {"The header of nl/tqwnet.298 is not believed: it states day 298 for July 17, 2026, which is day 198.",
        "Reading tqwnet.298"},
       "",
       "",
       l.typo298,
       "tqwnet.298"},
      {"an infopack that holds only the week's diff is no source",
       {},
       {"-s", "in/tqwinfo.zip", "-w", "nl/"},
       2,
       {"in/tqwinfo.zip is a nodediff, not a nodelist: name it with -u."},
       "",
       "",
       "",
       "",
       [&](const TempDir& dir) {
         std::filesystem::create_directories(fspath(dir.file("in")));
         writefile(dir.file("in/tqwnet.d65"), makediff(l.l058, l.l065a));
         writefile(dir.file("in/tqwinfo.txt"), "The week's news.\r\n");
         ASSERT_EQ(std::system(("cd '" + dir.file("in") + "' && zip -q -m tqwnet.z65 tqwnet.d65 && zip -q -m " +
                                "tqwinfo.zip tqwnet.z65 tqwinfo.txt").c_str()),
                   0);
       }},
      {"nor is a plain diff",
       {{"in/tqwnet.d65", makediff(l.l058, l.l065a), 0}},
       {"-s", "in/tqwnet.d65", "-w", "nl/"},
       2,
       {"in/tqwnet.d65 is a nodediff, not a nodelist: name it with -u."},
       "",
       "",
       "",
       ""},
      {"an infopack is searched for the list before the diff",
       {},
       {"-s", "in/tqwinfo.zip", "-w", "nl/"},
       0,
       {"Reading tqwnet.065 from tqwnet.y65 from tqwinfo.zip", "Writing tqwnet.065"},
       "tqwnet.065",
       l.l065a,
       l.l065a,
       "tqwnet.065",
       [&](const TempDir& dir) {
         std::filesystem::create_directories(fspath(dir.file("in")));
         writefile(dir.file("in/tqwnet.d65"), makediff(l.l058, l.l065a));
         writefile(dir.file("in/tqwnet.065"), l.l065a);
         ASSERT_EQ(std::system(("cd '" + dir.file("in") + "' && zip -q -m tqwnet.z65 tqwnet.d65 && zip -q -m " +
                                "tqwnet.y65 tqwnet.065 && zip -q -m tqwinfo.zip tqwnet.z65 tqwnet.y65").c_str()),
                   0);
       }},
      {"the current list zipped in in/ after a missed diff is read",
       {{"nl/NODELIST.051", l.l051, 0}, {"in/NODELIST.065", l.l065a, 200, "NODELIST.Z65"}},
       {"-s", "nl/NODELIST", "-u", "in/", "-w", "nl/"},
       0,
       {"Reading NODELIST.065 from NODELIST.Z65", "No nodediff follows NODELIST.065", "Writing NODELIST.065"},
       "NODELIST.065",
       l.l065a,
       l.l065a,
       "NODELIST.065"},
      {"the same by the diffs' base name, and the next week's diff on it",
       {{"nl/NODELIST.051", l.l051, 0},
        {"in/NODELIST.065", l.l065b, 200, "NODELIST.Z65"},
        {"in/NODEDIFF.072", makediff(l.l065b, l.l072), 300}},
       {"-s", "nl/NODELIST", "-u", "in/NODEDIFF", "-w", "nl/"},
       0,
       {"Reading NODELIST.065 from NODELIST.Z65", "Applying NODEDIFF.072", "Writing NODELIST.072"},
       "NODELIST.072",
       l.l072,
       l.l072,
       "NODELIST.072"},
      {"a ZIP still being received beside the good diff of its day is passed over",
       {{"nl/NODELIST.058", l.l058, 0},
        {"in/NODEDIFF.065", makediff(l.l058, l.l065a), 100},
        {"in/NODELIST.065", l.l065a, 150, "NODELIST.Z65", "", 9000}},
       {"-s", "nl/NODELIST", "-u", "in/", "-w", "nl/"},
       0,
       {"Applying NODEDIFF.065", "Writing NODELIST.065"},
       "NODELIST.065",
       l.l065a,
       l.l065a,
       "NODELIST.065"},
      {"a damaged ZIP of an old week in nl/ is passed over",
       {{"nl/NODELIST.065", l.l065a, 100}, {"nl/NODELIST.051", l.l051, 0, "NODELIST.Z51", "", 150}},
       {"-s", "nl/NODELIST"},
       0,
       {"Reading NODELIST.065"},
       "",
       "",
       l.l065a,
       "NODELIST.065"},
      {"a damaged ZIP that may hold a newer week holds the run up",
       {{"nl/NODELIST.058", l.l058, 0}, {"nl/NODELIST.065", l.l065a, 100, "NODELIST.Z65", "", 150}},
       {"-s", "nl/NODELIST"},
       8,
       {"NODELIST.Z65 is damaged: ZIP decompression failed (-5)."},
       "",
       "",
       "",
       ""},
      {"-u in/: every diff of it by its contents; another network's, and other files, pass in silence",
       {{"nl/tqwnet.058", l.l058, 0},
        {"in/weekly.dif", makediff(l.l058, l.l065a), 100},
        {"in/othernet.d72", makediff(l.other065, l.other072), 200},
        {"in/othernet.065", l.other065, 50},
        {"in/readme.txt", "Files of the week.\r\n", 300},
        {"in/0000fe01.pkt", std::string("\x02\x00\x10\x00", 4) + std::string(60, '\0'), 300},
        // A mail bundle packed by ARJ, which is not read here.
        {"in/0000fe01.mo0", std::string("\x60\xea\x29\x00", 4) + std::string(60, 'x'), 300}},
       {"-s", "nl/tqwnet", "-u", "in/", "-w", "nl/"},
       0,
       {"Applying weekly.dif", "Writing tqwnet.065"},
       "tqwnet.065",
       l.l065a,
       l.l065a,
       "tqwnet.065"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    std::filesystem::create_directories(fspath(dir.file("nl")));
    for (const File& f : row.files) putweekfile(dir, f, basetime);
    if (row.more) row.more(dir);
    std::vector<std::string> args = row.args;
    for (const char* a : {"-d", "seg.txt", "Z1"}) args.push_back(a);
    const RunResult r = runsegraker(dir.path(), args);
    EXPECT_EQ(r.status, row.status) << r.out;
    // The lines in order, each whole.
    std::size_t at = 0;
    for (const std::string& line : row.lines) {
      const std::size_t found = r.out.find("\n" + line + "\n", at == 0 ? 0 : at - 1);
      const bool first = at == 0 && r.out.starts_with(line + "\n");
      EXPECT_TRUE(first || found != std::string::npos) << line << "\n---\n" << r.out;
      if (std::getenv("HUB_SHOW")) std::printf("%s\n", r.out.c_str());
      at = first ? line.size() + 1 : found == std::string::npos ? at : found + line.size() + 2;
    }
    if (!row.keptname.empty()) {
      EXPECT_TRUE(readfile(dir.file("nl/" + row.keptname)) == hublist(row.kept)) << row.keptname;
    }
    for (const std::string& name : listing(dir.file("nl")))
      EXPECT_FALSE(name.starts_with(".")) << name << " was left behind";
    if (row.cutfrom.empty()) {
      EXPECT_FALSE(exists(dir.file("seg.txt"))) << "nothing is cut by a run that fails";
      EXPECT_TRUE(r.out.ends_with(statusmessage(row.status))) << r.out;
    } else {
      EXPECT_TRUE(readfile(dir.file("seg.txt")) == extractof(row.cutfrom, row.listname)) << "the extract";
    }
  }
}

}  // namespace
