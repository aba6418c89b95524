// The checks of -v, a line at a time: each rule broken alone gives its
// finding and nothing else, lines of the shapes real lists have give none
// or what the networks' compilers would say of them, every text of the
// table of findings is made by a case, and the duplicates are found in
// their zone, region and net.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lineends.h"
#include "select/nodecheck.h"

namespace {

using namespace std::string_literals;

// A zone, a net and a node that break no rule, as lines 1 to 3.
const char* const prelude[] = {
    "Zone,2,Europe,Town,Sysop,49-30-2,300,CM,IBN,INA:zc.example\r\n",
    "Host,342,Net_342,Town,Sysop,49-30-1234567,9600,CM,XA\r\n",
    ",17,Node_17,Town,Sysop,49-30-7654321,33600,CM,V34\r\n",
};

// The findings of line after the prelude, as the report lists them.
std::string findings(const std::string& line) {
  NodeCheck check;
  std::uint64_t n = 0;
  for (const char* p : prelude) check.line(p, ++n);
  check.line(line, ++n);
  const std::string report = check.report();
  return report.substr(0, report.rfind("Checked "));
}

const std::string node = ",18,Node_18,Town,Sysop,";

// 200 flags, all different and right (online times), more than a line's
// first reading notes the ends of.
const std::string manyflags = [] {
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXabcdefghijklmnopqrstuvwx";
  std::string flags;
  for (int k = 0; k < 200; ++k) flags += std::string("T") + letters[24 + k / 48] + letters[k % 48] + ",";
  return flags;
}();

// A node line of length characters, line end left out, that breaks no rule.
std::string lineoflength(std::size_t length) {
  return ",18," + std::string(length - 31, 'N') + ",Town,Sysop,49-30-1,9600,CM\r\n";
}

struct Case {
  std::string line;
  std::string finding;  // the report's line for it; empty for none
};

// Each rule broken alone by a line after the prelude.
std::vector<Case> eachrule() {
  return {
      // errors
      {",18,Short,Town,Sysop,49-30-1\r\n", "error: a node line of 6 fields, not 7 or more"},
      {"Node,18,Node_18,Town,Sysop,49-30-1,9600\r\n", "error: unknown keyword \"Node\""},
      {"host,18,Node_18,Town,Sysop,49-30-1,9600\r\n", "error: unknown keyword \"host\""},
      {",18a,Node_18,Town,Sysop,49-30-1,9600\r\n", "error: number \"18a\" is not a decimal number from 1 to 32767"},
      {",32768,Node_18,Town,Sysop,49-30-1,9600\r\n",
       "error: number \"32768\" is not a decimal number from 1 to 32767"},
      {",-1,Node_18,Town,Sysop,49-30-1,9600\r\n", "error: number \"-1\" is not a decimal number from 1 to 32767"},
      {",0x12,Node_18,Town,Sysop,49-30-1,9600\r\n",
       "error: number \"0x12\" is not a decimal number from 1 to 32767"},
      {",0,Node_0,Town,Sysop,49-30-1,9600\r\n", "error: number \"0\" is not a decimal number from 1 to 32767"},
      {"Host,0,Net_0,Town,Sysop,49-30-1,9600\r\n", "error: number \"0\" is not a decimal number from 1 to 32767"},
      {",17,Again,Town,Sysop,49-30-1,9600\r\n", "error: node 17 appears twice in net 2:342"},
      {"Hub,17,Node_17_Again,Town,Sysop,49-30-1,9600\r\n", "error: node 17 appears twice in net 2:342"},
      {"Host,342,Again,Town,Sysop,49-30-1,9600\r\n", "error: net 342 appears twice in zone 2"},
      {"Region,342,Again,Town,Sysop,49-30-1,9600\r\n", "error: region 342 appears twice in zone 2"},
      {"Zone,2,Again,Town,Sysop,49-30-1,9600\r\n", "error: zone 2 appears twice"},
      // The zone's number is the first net's: not right under its Zone line.
      {"Region,2,Again,Town,Sysop,49-30-1,9600\r\n", "error: region 2 appears twice in zone 2"},
      {"Host,2,Again,Town,Sysop,49-30-1,9600\r\n", "error: net 2 appears twice in zone 2"},
      {",18,No\0de_18,Town,Sysop,49-30-1,9600\r\n"s, "error: control byte 0x00 in field 3"},
      {",18,Node_18,Town,Sys\top,49-30-1,9600,CM\r\n", "error: control byte 0x09 in field 5"},
      {",18,Node_18,To\rwn,Sysop,49-30-1,9600,CM\r\n", "error: control byte 0x0D in field 4"},
      {",18,Node\x1a_18,Town,Sysop,49-30-1,9600\r\n", "error: control byte 0x1A in field 3"},
      {",18,Node_18,Town,Sysop\x7f,49-30-1,9600\r\n", "error: control byte 0x7F in field 5"},
      {lineoflength(1025), "error: line of 1025 characters, over 1024"},
      {lineoflength(5000), "error: line of 5000 characters, over 1024"},
      {node + "49-30-1,9600bps\r\n", "error: speed \"9600bps\" is not a number"},
      {node + "49-30-1,\r\n", "error: speed \"\" is not a number"},
      // warnings
      {",18,Caf\xe9,Town,Sysop,49-30-1,9600\r\n", "warning: byte 0xE9 is not printable ASCII"},
      {",18,Node 18,Town,Sysop,49-30-1,9600\r\n", "warning: space in field 3"},
      {node + "49-30-1,9600,CM,INA:host .example\r\n", "warning: space in field 9"},
      {lineoflength(158), "warning: line of 158 characters, over 157"},
      {lineoflength(1024), "warning: line of 1024 characters, over 157"},
      {"\r\n", "warning: empty line"},
      {node + "49-30-CALL,9600,IBN\r\n",
       "warning: phone \"49-30-CALL\" is neither -Unpublished- nor numbers between dashes"},
      {node + "000-,9600,IBN\r\n", "warning: phone \"000-\" is neither -Unpublished- nor numbers between dashes"},
      {node + "4755961259,9600\r\n",
       "warning: phone \"4755961259\" is neither -Unpublished- nor numbers between dashes"},
      {node + "Unpublished,9600\r\n",
       "warning: phone \"Unpublished\" is neither -Unpublished- nor numbers between dashes"},
      {node + "49--1,9600\r\n", "warning: phone \"49--1\" is neither -Unpublished- nor numbers between dashes"},
      {node + "000-host.example,300,IBN\r\n",
       "warning: phone \"000-host.example\" is neither -Unpublished- nor numbers between dashes"},
      {node + "-Unpublished-,300,CM,XA\r\n", "warning: -Unpublished-, and no Internet flag to reach the node by"},
      {"Host,343,Net_343,Town,Sysop,-Unpublished-,300,CM,INA:host.example\r\n",
       "warning: -Unpublished-, and no Internet flag to reach the node by"},
      {node + "-Unpublished-,300\r\n", "warning: -Unpublished-, and no Internet flag to reach the node by"},
      {"Pvt,18,Node_18,Town,Sysop,000-192-0-2-1,300,IBN\r\n", "warning: a Pvt node with a phone number"},
      {node + "49-30-1,9600,CM,,XA\r\n", "warning: empty flag"},
      {node + "49-30-1,9600,CM,IBN,IBN\r\n", "warning: flag \"IBN\" appears twice"},
      {node + "49-30-1,9600,IBN:host.example,IBN:host.example\r\n", "warning: flag \"IBN:host.example\" appears twice"},
      {node + "49-30-1,9600,CM,U,NEC,NEC\r\n", "warning: flag \"NEC\" appears twice"},
      {node + "49-30-1,9600,CM,\r\n", "warning: empty flag"},
      {node + "49-30-1,9600,FOO\r\n", "warning: unknown flag \"FOO\""},
      {node + "49-30-1,9600,FOO:bar\r\n", "warning: unknown flag \"FOO:bar\""},
      {node + "49-30-1,9600,BND\r\n", "warning: flag \"BND\" is the older form of IBN"},
      {node + "49-30-1,9600,TCP\r\n", "warning: flag \"TCP\" is the older form of IP"},
      {node + "49-30-1,9600,TEL\r\n", "warning: flag \"TEL\" is the older form of ITN"},
      {node + "49-30-1,9600,ISDNC\r\n", "warning: flag \"ISDNC\" is the older form of X75"},
      {node + "49-30-1,9600,CM,NC,IBN\r\n", "warning: user flag \"NC\" before the U"},
      {node + "49-30-1,9600,CM,UNEC\r\n", "warning: user flag \"UNEC\" with no comma after its U"},
      {node + "49-30-1,9600,CM,U,NEC,U,SDS\r\n", "warning: a second U"},
      {node + "49-30-1,9600,CM,U," + std::string(33, 'X') + "\r\n",
       "warning: user flag \"" + std::string(32, 'X') + "...\" over 32 characters"},
      {node + "49-30-1,9600,IBN:lone-star-station.dynamic-dns.net\r\n",
       "warning: flag \"IBN:lone-star-station.dynamic-dn...\" over 32 characters"},
      {node + "49-30-1,9600,#02#9\r\n", "warning: flag \"#02#9\" is no mail hour from 00 to 23"},
      {node + "49-30-1,9600,IBN:host.example:port\r\n",
       "warning: flag \"IBN:host.example:port\" has no host or port number"},
      {node + "49-30-1,9600,IBN:24a55\r\n", "warning: flag \"IBN:24a55\" has no host or port number"},
      {node + "49-30-1,9600,IBN:\r\n", "warning: flag \"IBN:\" has no host or port number"},
      {node + "49-30-1,9600,IBN,INA:\r\n", "warning: flag \"INA:\" has nothing after its colon"},
      {node + "49-30-1,9600,CM:24\r\n", "warning: flag \"CM:24\" takes no value"},
      {node + "49-30-1,9600,#24\r\n", "warning: flag \"#24\" is no mail hour from 00 to 23"},
      {node + "49-30-1,9600,TAY\r\n", "warning: flag \"TAY\" is no online time from A to X"},
      {"Pvt,18,Node_18,Town,Sysop,49-30-1,9600\r\n", "warning: a Pvt node with a phone number"},
  };
}

TEST(NodeCheck, EachRuleBrokenAloneGivesItsFinding) {
  for (const Case& c : eachrule()) EXPECT_EQ(findings(c.line), "Line 4: " + c.finding + "\n") << c.line;
}

// Lines as the weekly lists of several networks have them, each checked
// from line 1: what the networks' compilers take is a warning, what moves
// a reader's fields or cuts its line an error.
struct Shape {
  const char* name;
  std::vector<std::string> lines;
  std::string report;
  std::string outside = {};  // a Zone line before them that stays out of the extract, as line 1
};

std::vector<Shape> shapes() {
  const std::string zone = "Zone,21,Zone_21,Town,Sysop,-Unpublished-,300,CM,IBN:zc.example\r\n";
  const std::string unpublished = ",18,Node_18,Town,Sysop,-Unpublished-,300,CM,";
  return {
      {"a Region of the zone's number right under the Zone line",
       {zone, "Region,21,Region_21,Town,Sysop,-Unpublished-,300,CM,IBN\r\n",
        ",1,Node_1,Town,Sysop,-Unpublished-,300,CM,IBN\r\n", "Host,2100,Net_2100,Town,Sysop,-Unpublished-,300,IBN\r\n",
        ",1,Node_1,Town,Sysop,-Unpublished-,300,CM,IBN\r\n"},
       "Line 2: warning: region 21 has its zone's number\n"
       "Checked 5 lines: 0 errors, 1 warning.\n"},
      {"a Host of the zone's number right under the Zone line",
       {zone, "Host,21,Net_21,Town,Sysop,-Unpublished-,300,CM,IBN\r\n"},
       "Line 2: warning: net 21 has its zone's number\n"
       "Checked 2 lines: 0 errors, 1 warning.\n"},
      // The region takes the zone's net as its own: the nodes under the Zone
      // line and under it are of one net.
      {"the nodes under the Zone line and under its Region",
       {zone, ",1,Node_1,Town,Sysop,-Unpublished-,300,IBN\r\n", "Region,21,Region_21,Town,Sysop,-Unpublished-,300,IBN\r\n",
        ",2,Node_2,Town,Sysop,-Unpublished-,300,IBN\r\n", ",1,Node_1,Town,Sysop,-Unpublished-,300,IBN\r\n"},
       "Line 3: warning: region 21 has its zone's number\n"
       "Line 5: error: node 1 appears twice in net 21:21\n"
       "Checked 5 lines: 1 error, 1 warning.\n"},
      {"the zone's number a second time",
       {zone, "Region,21,Region_21,Town,Sysop,-Unpublished-,300,IBN\r\n", "Region,21,Again,Town,Sysop,-Unpublished-,300,IBN\r\n"},
       "Line 2: warning: region 21 has its zone's number\n"
       "Line 3: error: region 21 appears twice in zone 21\n"
       "Checked 3 lines: 1 error, 1 warning.\n"},
      {"the zone's number after another net",
       {zone, "Region,22,Region_22,Town,Sysop,-Unpublished-,300,IBN\r\n", "Host,21,Net_21,Town,Sysop,-Unpublished-,300,IBN\r\n"},
       "Line 3: error: net 21 appears twice in zone 21\n"
       "Checked 3 lines: 1 error, 0 warnings.\n"},
      {"a Host of a number already a region",
       {zone, "Region,22,Region_22,Town,Sysop,-Unpublished-,300,IBN\r\n", "Host,22,Net_22,Town,Sysop,-Unpublished-,300,IBN\r\n"},
       "Line 3: error: net 22 appears twice in zone 21\n"
       "Checked 3 lines: 1 error, 0 warnings.\n"},
      // "Berlin, Germany": the country in the sysop's field, the sysop in the
      // phone's, the phone in the speed's, the speed among the flags.
      {"a Region of the zone's number, its Zone line outside the extract",
       {"Region,21,Region_21,Town,Sysop,-Unpublished-,300,IBN\r\n", ",1,Node_1,Town,Sysop,-Unpublished-,300,IBN\r\n"},
       "Line 2: warning: no Zone line in the extract places this in zone 21 (-i or a zone qualifier adds one)\n"
       "Line 2: warning: region 21 has its zone's number\n"
       "Checked 2 lines: 0 errors, 2 warnings.\n",
       zone},
      // A net's segment, as a hub sends it: no zone to name.
      {"a node twice in a net of no zone",
       {"Host,342,Net_342,Town,Sysop,49-30-1,9600\r\n", ",1,N,T,S,49-30-1,300\r\n", ",1,N,T,S,49-30-1,300\r\n"},
       "Line 1: warning: no Zone line places this in a zone\n"
       "Line 3: error: node 1 appears twice in net 342\n"
       "Checked 3 lines: 1 error, 1 warning.\n"},
      {"a node twice before any net", {",1,N,T,S,49-30-1,300\r\n", ",1,N,T,S,49-30-1,300\r\n"},
       "Line 1: warning: no Zone line places this in a zone\n"
       "Line 2: error: node 1 appears twice\n"
       "Checked 2 lines: 1 error, 1 warning.\n"},
      {"a net and a region twice in no zone",
       {"Region,24,R,T,S,49-30-1,300\r\n", "Host,342,H,T,S,49-30-1,300\r\n", "Region,24,R,T,S,49-30-1,300\r\n",
        "Host,342,H,T,S,49-30-1,300\r\n"},
       "Line 1: warning: no Zone line places this in a zone\n"
       "Line 3: error: region 24 appears twice\n"
       "Line 4: error: net 342 appears twice\n"
       "Checked 4 lines: 2 errors, 1 warning.\n"},
      {"a comma in the location",
       {zone, ",18,Node_18,Berlin,Germany,Sysop,49-30-1,9600,CM\r\n"},
       "Line 2: warning: phone \"Sysop\" is neither -Unpublished- nor numbers between dashes\n"
       "Line 2: error: speed \"49-30-1\" is not a number\n"
       "Line 2: warning: unknown flag \"9600\"\n"
       "Checked 2 lines: 1 error, 2 warnings.\n"},
      {"a comma in the location of a node of the Internet",
       {zone, ",18,Node_18,Berlin,Germany,Sysop,-Unpublished-,300,IBN\r\n"},
       "Line 2: warning: phone \"Sysop\" is neither -Unpublished- nor numbers between dashes\n"
       "Line 2: error: speed \"-Unpublished-\" is not a number\n"
       "Line 2: warning: unknown flag \"300\"\n"
       "Checked 2 lines: 1 error, 2 warnings.\n"},
      {"a NUL in the sysop's name", {zone, ",18,Node_18,Town,Jo\0e,-Unpublished-,300,IBN\r\n"s},
       "Line 2: error: control byte 0x00 in field 5\nChecked 2 lines: 1 error, 0 warnings.\n"},
      {"a line of 1,025 characters", {zone, lineoflength(1025)},
       "Line 2: error: line of 1025 characters, over 1024\nChecked 2 lines: 1 error, 0 warnings.\n"},
      {"a line of 1,024 characters", {zone, lineoflength(1024)},
       "Line 2: warning: line of 1024 characters, over 157\nChecked 2 lines: 0 errors, 1 warning.\n"},
      {"a line of 158 characters", {zone, lineoflength(158)},
       "Line 2: warning: line of 158 characters, over 157\nChecked 2 lines: 0 errors, 1 warning.\n"},
      {"a host among the user flags", {zone, unpublished + "U,ITN:host.example:2323\r\n"},
       "Checked 2 lines: no findings.\n"},
      {"a host after a run-on user flag", {zone, unpublished + "XR,V34,FTN,UWC,ITN:ss-bbs.example:51\r\n"},
       "Line 2: warning: unknown flag \"FTN\"\n"
       "Line 2: warning: user flag \"UWC\" with no comma after its U\n"
       "Checked 2 lines: 0 errors, 2 warnings.\n"},
      {"a way in run on to the U", {zone, unpublished + "UIMI:sysop@host.example\r\n"},
       "Line 2: warning: user flag \"UIMI:sysop@host.example\" with no comma after its U\n"
       "Checked 2 lines: 0 errors, 1 warning.\n"},
      {"a protocol among the user flags, its host the INA", {zone, unpublished + "INA:host.example,U,IBN,ENC\r\n"},
       "Checked 2 lines: no findings.\n"},
      // INA names a host, but no protocol to reach it by, wherever it stands.
      {"an INA alone among the user flags", {zone, unpublished + "U,INA:host.example\r\n"},
       "Line 2: warning: -Unpublished-, and no Internet flag to reach the node by\n"
       "Checked 2 lines: 0 errors, 1 warning.\n"},
  };
}

TEST(NodeCheck, ShapesOfRealListsAreWeighedAsTheirReadersWeighThem) {
  for (const Shape& s : shapes()) {
    NodeCheck check;
    std::uint64_t n = 0;
    if (!s.outside.empty()) {
      check.zone(s.outside);
      ++n;
    }
    for (const std::string& line : s.lines) check.line(line, ++n);
    EXPECT_EQ(check.report(), s.report) << s.name;
  }
}

// Whether line, the text of one finding, is made by text, whose {} stand
// for anything.
bool madeby(std::string_view line, std::string_view text) {
  std::vector<std::string_view> fixed;  // the words between the slots
  for (std::size_t slot; (slot = text.find("{}")) != std::string_view::npos; text.remove_prefix(slot + 2))
    fixed.push_back(text.substr(0, slot));
  fixed.push_back(text);
  if (fixed.size() == 1) return line == text;
  if (line.size() < fixed.front().size() + fixed.back().size() || !line.starts_with(fixed.front()) ||
      !line.ends_with(fixed.back()))
    return false;
  line = line.substr(fixed.front().size(), line.size() - fixed.front().size() - fixed.back().size());
  for (std::size_t k = 1; k + 1 < fixed.size(); ++k) {
    const std::size_t at = line.find(fixed[k]);
    if (at == std::string_view::npos) return false;
    line.remove_prefix(at + fixed[k].size());
  }
  return true;
}

// Every text of every row of the table is made by a case above, with the
// severity its row gives: a kind added without a case fails here.
TEST(NodeCheck, EveryTextOfTheTableIsMadeByACase) {
  std::vector<std::string> made;
  for (const Case& c : eachrule()) made.push_back(c.finding);
  for (const Shape& s : shapes())
    for (std::size_t at = 0, end; (end = s.report.find('\n', at)) != std::string::npos; at = end + 1)
      if (s.report.compare(at, 5, "Line ") == 0) made.push_back(s.report.substr(s.report.find(": ", at) + 2, end - s.report.find(": ", at) - 2));
  for (unsigned k = 0; k < NodeCheck::kinds; ++k) {
    const auto kind = static_cast<NodeCheck::Kind>(k);
    const std::string severity = NodeCheck::iserror(kind) ? "error: " : "warning: ";
    for (const std::string_view text : NodeCheck::texts(kind)) {
      const bool found = std::any_of(made.begin(), made.end(), [&](const std::string& m) {
        return m.starts_with(severity) && madeby(std::string_view(m).substr(severity.size()), text);
      });
      EXPECT_TRUE(found) << severity << text;
    }
  }
}

// Past the commas a line's first reading notes, its flags and bytes are
// still read (the line is over 157 characters too).
TEST(NodeCheck, FlagsPastTheCommasNotedAreStillRead) {
  const std::string start = node + "49-30-1,9600," + manyflags;
  const std::vector<Case> cases = {
      {start + "FOO\r\n", "warning: unknown flag \"FOO\""},
      {start + "TaA\r\n", "warning: flag \"TaA\" appears twice"},
      {start + "U,X A\r\n", "warning: space in field 209"},
      {start + "U,X\xe9\r\n", "warning: byte 0xE9 is not printable ASCII"},
      {start + "U,X\x7f\r\n", "error: control byte 0x7F in field 209"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(findings(c.line), "Line 4: warning: line of " + std::to_string(c.line.size() - 2) +
                                    " characters, over 157\n" + (c.finding.empty() ? "" : "Line 4: " + c.finding + "\n"))
        << c.line;
}

TEST(NodeCheck, LinesOfTheShapesOfRealListsGiveNone) {
  const std::vector<std::string> lines = {
      "Pvt,18,Node_18,Town,Sysop,-Unpublished-,300,CM\r\n",
      "Pvt,18,Node_18,Town,Sysop,-Unpublished-,300,U,ENC\r\n",
      node + "000-192-0-2-1,300,CM,IBN,ITN\r\n",
      node + "000-0-0-0-0,300,CM,IBN:24555\r\n",
      node + "49-30-1,300,CM,INA:host.example,IBN,IFC,ITN:60177\r\n",
      node + "49-30-1,300,CM,IBN:host.example:24555,IBN:[2001:db8::1]:24554\r\n",
      node + "49-30-1,300,IMI:sysop@host.example,ITX,IEM:sysop@host.example\r\n",
      node + "49-30-1,300,ITN:farsi.dynip.com:60177,IP,ISE,IUC,IVM,IFT:2121\r\n",
      node + "49-30-1,9600,CM,XA,V34,V42b,V32B,X75,V110L,U,ENC,NEC,NC\r\n",
      node + "49-30-1,9600,CM,MNP,MN,V42,V90C,X2S,Z19,CSP,V120H,ISDN,XB,XC,XP,XR,XW,XX\r\n",
      node + "49-30-1,9600,CM,IBN,U," + std::string(32, 'X') + "\r\n",
      node + "49-30-1,9600,TUd,Tcx,#02,!20,#02#09,GUUCP,PING,ICM,MO,LO\r\n",
      node + "49-30-1,9600,TCp,TAB,TUA,TEl\r\n",
      node + "49-30-1,9600,CM,XA,IBN:a.example,IBN:b.example,INA:a.example,INA:b.example\r\n",
      node + "47-55961259,9600,CM\r\n",
      node + "-Unpublished-,300,CM,IBN\r\n",
      node + "-Unpublished-,300,CM,INA:host.example,ITN\r\n",
      node + "-Unpublished-,300,EMA:sysop@host.example\r\n",
      node + "-Unpublished-,300,EVY:sysop@host.example\r\n",
      node + "000-192-0-2-1,300,CM\r\n",
      "Hold,18,Node_18,Town,Sysop,-Unpublished-,300\r\n",
      "Down,18,Node_18,Town,Sysop,-Unpublished-,300,XA\r\n",
      node + "49-30-1,9600,IBN,INA:lone-star-station.dynamic-dns.net\r\n",
      node + "49-30-1,2400,\r\n",
      node + "49-30-1,33600,v34,ibn\r\n",
      "Hub,18,Hub_18,Town,Sysop,49-30-1,9600,CM\r\n",
      "Hold,18,Node_18,Town,Sysop,49-30-1,300\r\n",
      "Down,18,Node_18,Town,Sysop,49-30-1,300\r\n",
      "Host,343,Net_343,Town,Sysop,49-30-1,9600,CM\r\n",
      "Region,24,Region_24,Town,Sysop,49-30-1,9600,CM\r\n",
      "Zone,3,Zone_3,Town,Sysop,61-2-1,9600,CM\r\n",
      ",32767,Node_32767,Town,Sysop,49-30-1,9600\n",
      ",18,Node_18,Town,Sysop,49-30-1,9600",
      lineoflength(157),
      ";S a comment: not a node line, not counted\r\n",
  };
  for (const std::string& line : lines) EXPECT_EQ(findings(line), "") << line;
}

TEST(NodeCheck, DuplicatesAreFoundInTheirOwnNetAndZoneOnly) {
  NodeCheck check;
  std::uint64_t n = 0;
  for (const char* line : {
           "Zone,1,Z,T,S,1-2-3,300",      // 1
           "Region,17,R,T,S,1-2-3,300",   // 2
           ",5,N,T,S,1-2-3,300",          // 3: in net 17, the region's own
           "Host,100,H,T,S,1-2-3,300",    // 4
           ",5,N,T,S,1-2-3,300",          // 5: another net: no finding
           ",32767,N,T,S,1-2-3,300",      // 6
           ",32767,N,T,S,1-2-3,300",      // 7: twice in 1:100
           "Zone,2,Z,T,S,1-2-3,300",      // 8
           "Host,100,H,T,S,1-2-3,300",    // 9: another zone: no finding
           ",5,N,T,S,1-2-3,300",          // 10
           "Host,17,H,T,S,1-2-3,300",     // 11: zone 2 has no 17 yet
           "Zone,1,Z,T,S,1-2-3,300",      // 12: zone 1 again
           "Host,17,H,T,S,1-2-3,300",     // 13: the zone's nets start again
       })
    check.line(line, ++n);
  EXPECT_EQ(check.report(),
            "Line 7: error: node 32767 appears twice in net 1:100\n"
            "Line 12: error: zone 1 appears twice\n"
            "Checked 13 lines: 2 errors, 0 warnings.\n");
}

// The scan hands over the Zone lines that stay out of the extract: a net of
// the same number in two zones is no duplicate, and the extract is told
// that no Zone line places its nets.
TEST(NodeCheck, ZoneLinesOutsideTheExtractPlaceWhatFollows) {
  NodeCheck check;
  check.line("Host,100,H,T,S,1-2-3,300\r\n", 2);
  check.zone("Zone,1,Z,T,S,1-2-3,300\r\n");
  check.line("Host,100,H,T,S,1-2-3,300\r\n", 9);
  check.line(",1,N,T,S,1-2-3,300\r\n", 10);
  check.zone("Zone,2,Z,T,S,1-2-3,300\r\n");
  check.line("Host,100,H,T,S,1-2-3,300\r\n", 20);
  check.line("Zone,3,Z,T,S,1-2-3,300\r\n", 30);
  check.line("Host,100,H,T,S,1-2-3,300\r\n", 31);
  EXPECT_EQ(check.report(),
            "Line 2: warning: no Zone line places this in a zone\n"
            "Line 9: warning: no Zone line in the extract places this in zone 1 (-i or a zone qualifier adds one)\n"
            "Line 20: warning: no Zone line in the extract places this in zone 2 (-i or a zone qualifier adds one)\n"
            "Checked 6 lines: 0 errors, 3 warnings.\n");
  EXPECT_EQ(check.errors(), 0u);
  EXPECT_EQ(check.warnings(), 3u);
}

TEST(NodeCheck, PastFiftyOfAKindTheRestAreCounted) {
  NodeCheck check;
  std::uint64_t n = 0;
  check.line("Zone,1,Z,T,S,1-2-3,300", ++n);
  for (int k = 0; k < 53; ++k) check.line(",1" + std::to_string(k) + ",N,T,S,1-2-3,300,FOO", ++n);
  check.line(",99,N,T,S,1-2-3,300bps", ++n);
  const std::string report = check.report();
  std::string expected;
  for (int k = 0; k < 50; ++k) expected += "Line " + std::to_string(k + 2) + ": warning: unknown flag \"FOO\"\n";
  expected += "... and 3 more findings like the last.\n";
  expected += "Line 55: error: speed \"300bps\" is not a number\n";
  expected += "Checked 55 lines: 1 error, 53 warnings.\n";
  EXPECT_EQ(report, expected);
  EXPECT_EQ(check.count(NodeCheck::unknownflag), 53u);
}

TEST(NodeCheck, TheSummaryCountsInWords) {
  NodeCheck none;
  EXPECT_EQ(none.report(), "Checked 0 lines: no findings.\n");
  NodeCheck one;
  one.line(",1,N,T,S", 2);
  EXPECT_EQ(one.report(), "Line 2: error: a node line of 5 fields, not 7 or more\n"
                          "Line 2: warning: no Zone line places this in a zone\n"
                          "Checked 1 line: 1 error, 1 warning.\n");
}

// The lines given to rules() on threads of their own, a stretch to each
// set of findings, added together in any order: the report is that of one
// check in order, the first fifty of a kind counted over all stretches.
TEST(NodeCheck, StretchesCheckedApartAddUpToOneCheckInOrder) {
  std::vector<std::string> lines = {"Zone,2,Z,T,S,1-2-3,300\r\n", "Host,100,H,T,S,1-2-3,300\r\n"};
  for (int k = 1; k <= 200; ++k) {
    std::string line = std::to_string(k % 7 == 0 ? 1 : k).insert(0, 1, ',');
    line.append(k % 5 == 0 ? ",N N" : ",N").append(",T,S,1-2-3,300");  // a space, 40 times
    if (k % 3 == 0) line.append(",FOO");                                // 66
    if (k % 4 == 0) line.append(",XA,XA");                              // 50
    lines.push_back(line.append("\r\n"));
  }
  NodeCheck inorder;
  for (std::size_t k = 0; k < lines.size(); ++k) inorder.line(lines[k], k + 2);

  NodeCheck apart;
  std::vector<NodeCheck::Findings> stretches(5);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view body = NodeCheck::nodebody(lines[k]);
    NodeCheck::rules(body, k + 2, stretches[k / 41], body.size());
    apart.place(body, k + 2);
  }
  for (std::size_t s = stretches.size(); s-- > 0;) apart.add(std::move(stretches[s]));
  EXPECT_EQ(apart.report(), inorder.report());
  EXPECT_EQ(apart.count(NodeCheck::unknownflag), 66u);
  EXPECT_EQ(apart.count(NodeCheck::twicenode), 28u);
  EXPECT_NE(inorder.report().find("... and "), std::string::npos);
}

TEST(Lines, AreCountedByTheirLineFeedsWhereverTheyLie) {
  const std::string many(5000, '\n');  // more than a byte's count holds, block by block
  const struct {
    std::string bytes;
    std::uint64_t lines;
  } cases[] = {
      {"", 0},
      {"no line feed", 0},
      {"a\r\nb\r\n", 2},
      {"\n", 1},
      {std::string(63, 'x') + "\n" + std::string(64, 'y') + "\n\n", 3},
      {many, 5000},
      {many + "tail\n" + std::string(17, 'z'), 5001},
  };
  for (const auto& c : cases) EXPECT_EQ(countlines(c.bytes), c.lines) << c.bytes.size() << " bytes";
  // Each start and end against the 16 and 64 bytes a block takes.
  const std::string text = "ab\ncd\r\n" + many.substr(0, 70) + "e\nf";
  for (std::size_t from = 0; from < 20; ++from)
    for (std::size_t to = text.size() - 20; to <= text.size(); ++to) {
      const std::string_view part = std::string_view(text).substr(from, to - from);
      EXPECT_EQ(countlines(part), static_cast<std::uint64_t>(std::count(part.begin(), part.end(), '\n')));
    }
}

}  // namespace
