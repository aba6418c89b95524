// End-to-end: the built program on small fixtures, exact bytes of the
// screen, the extract and the exit status.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runner.h"
#include "texts.h"

namespace {

const std::string blanks(79, ' ');

std::string pad(const std::string& s) {
  return s + std::string(79 - s.size(), ' ');
}

const std::string longname =
    "A_Net_Whose_Name_Is_Far_Too_Long_For_One_Line_Of_The_Status_Display_Anyway";
const std::string longshown =
    "A Net Whose Name Is Far Too Long For One Line Of The Status Display Anyway";

const std::string tiny =
    ";A Tiny Nodelist for Monday -- Day number 355 : 00000\r\n"
    ";S a comment that no extract keeps\r\n"
    "Zone,5,Five_Zone,Town,Sysop,1-1,300\r\n"
    "Region,50,Fifty_Region,Town,Sysop,1-1,300\r\n"
    "Host,500,Five_Hundred,Town,Sysop,1-1,300\r\n"
    "Hub,10,The_Hub,Town,Sysop,1-1,300\r\n"
    ",11,Node_Eleven,Town,Sysop,1-1,300\r\n"
    "Host,501," + longname + ",Town,Sysop,1-1,300\r\n"
    ",1,Node_One,Town,Sysop,1-1,300\r\n"
    "Region,51,Fifty_One,Town,Sysop,1-1,300\r\n"
    "\x1a";

// The extract's first line holds the CRC of everything after it.
unsigned crcfield(const std::string& extract) {
  const std::size_t eol = extract.find("\r\n");
  return static_cast<unsigned>(std::stoul(extract.substr(eol - 5, 5)));
}

std::string afterfirstline(const std::string& extract) {
  return extract.substr(extract.find("\r\n") + 2);
}

std::string digits5(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%05u", v);
  return buf;
}

std::string info(const std::string& from, const std::vector<std::string>& labels) {
  std::string s = ";A \r\n;A Extracted with SEGRAKER Version " + shownversion + " for " + std::string(bannersystem) + "\r\n" +
                  ";A " + rightstext + "\r\n;A \r\n;A Extracted from " +
                  from + "\r\n;A \r\n;A Extracting:     " + labels[0] + "\r\n";
  for (std::size_t k = 1; k < labels.size(); ++k) s += ";A                 " + labels[k] + "\r\n";
  return s + ";A \r\n;\r\n";
}

const std::string trailer = ";S End of extracted file.\r\n;S \r\n";

class EndToEnd : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(EndToEnd, ScreenAndExtractOfANetAreExact) {
  writefile(dir.file("tiny.355"), tiny);
  const RunResult r = runsegraker(dir.path(), {"-s", "tiny.355", "-d", "seg.txt", "N500"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string extract = readfile(dir.file("seg.txt"));
  const std::string rest = info("TINY.355", {"Net 500"}) +
                           "Host,500,Five_Hundred,Town,Sysop,1-1,300\r\n"
                           "Hub,10,The_Hub,Town,Sysop,1-1,300\r\n"
                           ",11,Node_Eleven,Town,Sysop,1-1,300\r\n"
                           ";\r\n" +
                           trailer;
  const unsigned crc = bitcrc(rest);
  EXPECT_EQ(extract, ";A Extracted Tiny Nodelist for Monday -- Day number 355 : " + digits5(crc) + "\r\n" + rest);
  const std::string listed = tiny.substr(tiny.find('\n') + 1);
  const unsigned sourcecrc = bitcrc(listed.substr(0, listed.size() - 1));

  const std::string screen =
      banner + "Extracting:   Net 500\n              \n" +
      pad("Zone 5,Five Zone") + "\n" +
      pad("Region 50,Fifty Region") + "\r" +
      pad("Host 500,Five Hundred") + "\r" +
      ("Host 501," + longshown).substr(0, 79) + "\r" +
      pad("Region 51,Fifty One") + "\r" +
      blanks + "\nCRC: " + std::to_string(crc) + "\n" +
      // The tiny list states 00000 in its first line, which its lines do
      // not bear out.
      "Source CRC: " + std::to_string(sourcecrc) + ", but its first line states 0: the source is damaged.\n" +
      blanks + "\nExtraction complete.  Thank-you for using SEGRAKER.\n\n";
  EXPECT_EQ(r.out, screen);
  EXPECT_EQ(r.err, "");
}

TEST_F(EndToEnd, SeveralCriteriaStandInOneLabelColumn) {
  writefile(dir.file("tiny.355"), tiny);
  const RunResult r =
      runsegraker(dir.path(), {"-q", "-s", "tiny.355", "-d", "seg.txt", "N500", "r51", "2:7", "-i"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const std::string extract = readfile(dir.file("seg.txt"));
  const std::string rest =
      info("TINY.355", {"Net 500", "Region 51", "Zone 7", "Region 7  (Zone 2)", "Net 7  (Zone 2)",
                        "Include all ZONE entries."}) +
      "Zone,5,Five_Zone,Town,Sysop,1-1,300\r\n;\r\n"
      "Host,500,Five_Hundred,Town,Sysop,1-1,300\r\n"
      "Hub,10,The_Hub,Town,Sysop,1-1,300\r\n"
      ",11,Node_Eleven,Town,Sysop,1-1,300\r\n"
      ";\r\n"
      "Region,51,Fifty_One,Town,Sysop,1-1,300\r\n" +
      trailer;
  EXPECT_EQ(extract,
            ";A Extracted Tiny Nodelist for Monday -- Day number 355 : " + digits5(bitcrc(rest)) + "\r\n" + rest);
}

TEST_F(EndToEnd, CommandLineTextNeverBreaksTheInfoBlock) {
  // A criterion read from a CR LF file ends in CR; a line end inside a
  // criterion or the source's name is written as a space, so that every
  // line of the info block still starts with ";A".
#ifdef _WIN32
  // A Windows name holds no line end.
  const std::string name = "tiny.355", shown = "TINY.355";
#else
  const std::string name = "ti\r\nny.355", shown = "TI  NY.355";
#endif
  writefile(dir.file(name), tiny);
  const RunResult r =
      runsegraker(dir.path(), {"-q", "-s", name, "-d", "seg.txt", "N500\r", "n5\r01", "r51 \t\r\n"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string rest = info(shown, {"Net 500", "Net 5 01", "Region 51"}) +
                           "Host,500,Five_Hundred,Town,Sysop,1-1,300\r\n"
                           "Hub,10,The_Hub,Town,Sysop,1-1,300\r\n"
                           ",11,Node_Eleven,Town,Sysop,1-1,300\r\n"
                           ";\r\n"
                           "Region,51,Fifty_One,Town,Sysop,1-1,300\r\n" +
                           trailer;
  EXPECT_EQ(readfile(dir.file("seg.txt")),
            ";A Extracted Tiny Nodelist for Monday -- Day number 355 : " + digits5(bitcrc(rest)) + "\r\n" + rest);
}

TEST_F(EndToEnd, EmptySourceGivesTheDefaultFirstLineAndAnEmptyBody) {
  for (const std::string& source : std::vector<std::string>{"", "\x1a", "\x1a;A ignored\r\nZone,1,x\r\n"}) {
    writefile(dir.file("empty"), source);
    const RunResult r = runsegraker(dir.path(), {"-s", "empty", "-d", "seg.txt", "-q", "Z1"});
    ASSERT_EQ(r.status, 0);
    const std::string rest = info("EMPTY", {"Zone 1"}) + trailer;
    EXPECT_EQ(readfile(dir.file("seg.txt")),
              ";A Extracted Nodelist Segment : " + digits5(bitcrc(rest)) + "\r\n" + rest)
        << ::testing::PrintToString(source);
  }
}

TEST_F(EndToEnd, FirstLineWithoutLineEndStillGetsItsCrcField) {
  writefile(dir.file("one"), "ab");
  ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", "one", "-d", "seg.txt", "Z1"}).status, 0);
  const std::string extract = readfile(dir.file("seg.txt"));
  const std::string rest = info("ONE", {"Zone 1"}) + trailer;
  // The field takes in the end of ";A Extracted ".
  EXPECT_EQ(extract, ";A Extra" + digits5(bitcrc(rest)) + "\r\n" + rest);
}

TEST_F(EndToEnd, QuietPrintsNothingOnSuccessButStillPrintsErrorsAndHelp) {
  writefile(dir.file("tiny.355"), tiny);
  EXPECT_EQ(runsegraker(dir.path(), {"-s", "tiny.355", "-d", "a", "N500", "-q"}).out, "");
  EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", "missing", "-d", "b", "N500"}).out,
            "There is no list named missing.*\n" + message("Unable to open input file"));
  EXPECT_EQ(runsegraker(dir.path(), {"-q", "--help"}).out, helpscreen);
  // The extract does not depend on the switch.
  runsegraker(dir.path(), {"-s", "tiny.355", "-d", "c", "N500"});
  EXPECT_EQ(readfile(dir.file("a")), readfile(dir.file("c")));
}

TEST_F(EndToEnd, ExitStatusesAndMessages) {
  writefile(dir.file("tiny.355"), tiny);
  std::filesystem::create_directory(fspath(dir.file("adir")));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, 255, helpscreen},
      {{"-s", "tiny.355", "-d", "x", "N500", "--help"}, 255, helpscreen},
      {{"-s", "tiny.355", "-d", "x", "-?", "N500"}, 255, helpscreen},
      {{"-s", "tiny.355", "-d", "x"}, 7, message("No extraction criteria specified")},
      {{"-s", "tiny.355", "-d", "x", "1", "2", "3", "4", "5", "6", "7"}, 1,
       message("Bad or missing command line argument")},
      {{"-s", "tiny.355", "-d", "x", "1", "2", "3", "4", "5", "6", "7", "--help"}, 255, helpscreen},
      {{"-s", "missing", "-d", "x", "N1"}, 2, "There is no list named missing.*\n" + message("Unable to open input file")},
      {{"-s", "missing.355", "-d", "x", "N1"}, 2, "There is no file missing.355.\n" + message("Unable to open input file")},
      {{"-d", "x", "N1"}, 2, "No nodelist to read: name one with -s.\n" + message("Unable to open input file")},
      {{"-s", "adir", "-d", "x", "N1"}, 2, "adir is a folder.\n" + message("Unable to open input file")},
      {{"-s", "tiny.355", "-d", "nodir/x", "N1"}, 3,
       "Cannot open nodir/x: No such file or directory.\n" + message("Unable to open output file")},
      {{"-s", "tiny.355", "N1"}, 3, "No extract to write: name one with -d.\n" + message("Unable to open output file")},
      {{"-s", "tiny.355", "-d", "adir", "N1"}, 3, "adir is a folder.\n" + message("Unable to open output file")},
      {{"-s", "tiny.355", "-d", "./tiny.355", "N1"}, 3,
       "./tiny.355 is the source: it is never written over.\n" + message("Unable to open output file")},
  };
  for (const Case& c : cases) {
    const RunResult r = runsegraker(dir.path(), c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(dir.file("x"))) << "no failing run may create the extract";
  }
  EXPECT_EQ(readfile(dir.file("tiny.355")), tiny);
}

TEST_F(EndToEnd, TwentyEntriesAreEnoughAndIncludeAllCounts) {
  writefile(dir.file("tiny.355"), tiny);
  EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", "tiny.355", "-d", "x", "1", "2", "3", "4", "5",
                                     "6", "-i", "-i"}).status, 0);
  EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", "tiny.355", "-d", "y", "1", "2", "3", "4", "5",
                                     "6", "-i", "-i", "-i"}).status, 1);
  EXPECT_FALSE(exists(dir.file("y")));
  // -i alone is a criterion.
  EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", "tiny.355", "-d", "z", "-i"}).status, 0);
}

TEST_F(EndToEnd, AnExistingExtractSurvivesEveryEarlyFailure) {
  writefile(dir.file("tiny.355"), tiny);
  writefile(dir.file("keep"), "precious");
  std::filesystem::create_directory(fspath(dir.file("adir")));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-s", "missing", "-d", "keep", "N1"},
        {"-s", "adir", "-d", "keep", "N1"},
        {"-s", "tiny.355", "-d", "keep"},
        {"-s", "tiny.355", "-d", "keep", "1", "2", "3", "4", "5", "6", "7"},
        {"-s", "tiny.355", "-d", "keep", "-?"}}) {
    runsegraker(dir.path(), args);
    EXPECT_EQ(readfile(dir.file("keep")), "precious") << ::testing::PrintToString(args);
  }
}

TEST_F(EndToEnd, BannerListsEveryLabelInOrder) {
  writefile(dir.file("tiny.355"), tiny);
  const RunResult r = runsegraker(dir.path(), {"-s", "tiny.355", "-d", "x", "n2:201", "Z1", "-i"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find(pad("Zone 5,Five Zone"))),
            banner + "Extracting:   Net 201  (Zone 2)\n              Zone 1\n"
                     "              Include all ZONE entries.\n              \n");
}

TEST_F(EndToEnd, LfSourceGivesCrLfExtract) {
  std::string lfsource;
  for (char c : tiny)
    if (c != '\r') lfsource += c;
  writefile(dir.file("lf"), lfsource);
  writefile(dir.file("crlf"), tiny);
  ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", "lf", "-d", "a", "r50"}).status, 0);
  ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", "crlf", "-d", "b", "r50"}).status, 0);
  const std::string a = readfile(dir.file("a"));
  const std::string b = readfile(dir.file("b"));
  // Same but for the name of the source in the info block.
  EXPECT_EQ(a.substr(a.find("\r\n;A \r\n;\r\n")), b.substr(b.find("\r\n;A \r\n;\r\n")));
  EXPECT_EQ(crcfield(a), bitcrc(afterfirstline(a)));
}

TEST_F(EndToEnd, SampleNodelistCarriesAValidCrc) {
  const std::string sample = readfile(SAMPLE_NODELIST);
  ASSERT_FALSE(sample.empty());
  ASSERT_EQ(sample.back(), '\x1a');
  EXPECT_EQ(crcfield(sample), bitcrc(afterfirstline(sample.substr(0, sample.size() - 1))));
  const RunResult r = runsegraker(dir.path(), {"-q", "-s", SAMPLE_NODELIST, "-d", "x", "Z7", "n9:700"});
  ASSERT_EQ(r.status, 0);
  const std::string extract = readfile(dir.file("x"));
  EXPECT_EQ(crcfield(extract), bitcrc(afterfirstline(extract)));
}

// --- the real nodelist, when it is there -----------------------------------

class RealNodelist : public ::testing::Test {
 protected:
  void SetUp() override {
    source = readfile(SHARED_NODELIST);
    if (source.empty()) GTEST_SKIP() << SHARED_NODELIST << " is not there";
    lines = splitlines(source);
  }

  std::string extract(const std::vector<std::string>& criteria) {
    std::vector<std::string> args{"-q", "-s", SHARED_NODELIST, "-d", "seg.txt"};
    args.insert(args.end(), criteria.begin(), criteria.end());
    const RunResult r = runsegraker(dir.path(), args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    return readfile(dir.file("seg.txt"));
  }

  // The source lines from the one that starts with key up to, not
  // including, the first later line that starts with one of the stops,
  // comments left out.
  std::string block(const std::string& key, const std::vector<std::string>& stops) {
    std::string out;
    bool in = false;
    for (const std::string& l : lines) {
      if (!in) {
        in = l.rfind(key, 0) == 0;
        if (in) out += l;
        continue;
      }
      for (const std::string& s : stops)
        if (l.rfind(s, 0) == 0) return out;
      if (l[0] != ';' && l[0] != '\x1a') out += l;
    }
    return out;
  }

  TempDir dir;
  std::string source;
  std::vector<std::string> lines;
};

std::string bodyof(const std::string& extract) {
  const std::string start = "\r\n;A \r\n;\r\n";
  const std::size_t b = extract.find(start) + start.size();
  return extract.substr(b, extract.size() - b - trailer.size());
}

TEST_F(RealNodelist, RegionAndNetBodiesHoldExactlyTheirLines) {
  const std::string region = block("Region,11,", {"Region,", "Zone,"});
  ASSERT_GT(std::count(region.begin(), region.end(), '\n'), 20);
  EXPECT_EQ(bodyof(extract({"R11"})), region + ";\r\n");

  const std::string net = block("Host,342,", {"Host,", "Region,", "Zone,"});
  ASSERT_GT(std::count(net.begin(), net.end(), '\n'), 3);
  EXPECT_EQ(bodyof(extract({"N342"})), net + ";\r\n");
}

TEST_F(RealNodelist, FirstLineCrcMatchesTheRestOfTheExtract) {
  // The last net of the list: its segment is still open at the end.
  std::string lasthost;
  for (const std::string& l : lines)
    if (l.rfind("Host,", 0) == 0) lasthost = l.substr(5, l.find(',', 5) - 5);
  ASSERT_FALSE(lasthost.empty());
  for (const std::vector<std::string>& criteria :
       {std::vector<std::string>{"Z2"}, {"R11"}, {"N342"}, {"N" + lasthost}, {"Z1", "r50", "n2:2452", "-i"}}) {
    const std::string e = extract(criteria);
    SCOPED_TRACE(::testing::PrintToString(criteria));
    EXPECT_EQ(crcfield(e), bitcrc(afterfirstline(e)));
    EXPECT_EQ(e.substr(0, e.find(" : ") + 3), ";A Extracted FidoNet Nodelist for Friday, May 2, 2014 -- Day number 122 : ");
    EXPECT_EQ(e.find('\x1a'), std::string::npos);
    EXPECT_TRUE(e.ends_with(";\r\n" + trailer) || criteria[0][0] == 'N') << "segments before the end close with ;";
  }
}

TEST_F(RealNodelist, TheWholeListByZonesKeepsItsCrc) {
  // Every zone copied whole: the body is every non-comment line of the
  // source, and each zone's last line is followed by ";".
  const std::string e = extract({"Z2", "Z1", "Z3", "Z4"});
  EXPECT_EQ(crcfield(e), bitcrc(afterfirstline(e)));
  std::string want;
  bool seen = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l[0] == ';' || l[0] == '\x1a') continue;
    if (l.rfind("Zone,", 0) == 0 && seen) want += ";\r\n";
    seen = seen || l.rfind("Zone,", 0) == 0;
    if (seen) want += l;
  }
  EXPECT_EQ(bodyof(e), want);
}

// A well-made list cut whole has nothing -v calls an error, and -c -v
// publishes it.
TEST_F(RealNodelist, CutWholeItHasNoErrorUnderMinusV) {
  std::size_t nodelines = 0;
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (lines[i][0] != ';' && lines[i][0] != '\x1a' && lines[i] != "\r\n") ++nodelines;
  const RunResult r =
      runsegraker(dir.path(), {"-c", "-v", "-s", SHARED_NODELIST, "-d", "seg.txt", "Z2", "Z1", "Z3", "Z4"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find(": error: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nChecked " + std::to_string(nodelines) + " lines: 0 errors, "), std::string::npos) << r.out;
  // What such a list is full of and is right: nodes of the Internet only
  // with -Unpublished-, phones of a country without area codes, INA hosts
  // of more than 32 characters.
  for (const char* right : {"-Unpublished- on", ": warning: phone ", "INA:"})
    EXPECT_EQ(r.out.find(right), std::string::npos) << right;
  // A node said to have no way in has no protocol or email flag anywhere
  // among its flags, the user flags too.
  const std::string noway = ": warning: -Unpublished-, and no Internet flag to reach the node by\n";
  for (std::size_t at = r.out.find(noway); at != std::string::npos; at = r.out.find(noway, at + 1)) {
    const std::size_t number = r.out.rfind("\nLine ", at) + 6;
    const std::string& line = lines.at(std::stoul(r.out.substr(number, at - number)) - 1);
    for (const char* way : {",IBN", ",ITN", ",IFC", ",IVM", ",IFT", ",IMI", ",ITX", ",IUC", ",ISE", ",IEM", ",EMA", ",EVY"})
      EXPECT_EQ(line.find(way), std::string::npos) << line;
  }
}

// --- -v: the lines extracted checked against the nodelist format -------------

// Nets 500 and 502 hold an older flag, a speed that is no number and a
// node twice; net 501, which no criterion takes, a fault that is not
// reported. The list's own CRC holds, so -c refuses only for -v.
const std::string faultybody =
    ";S a comment that no extract keeps\r\n"               // 2
    "Zone,5,Five_Zone,Town,Sysop,1-2-3,300,CM\r\n"           // 3
    "Host,500,Five_Hundred,Town,Sysop,1-2-3,300,CM\r\n"      // 4
    ",11,Node_Eleven,Town,Sysop,1-2-3,300,CM,BND\r\n"      // 5
    "Host,501,Other,Town,Sysop,1-2-3,300,CM\r\n"             // 6
    ",1,Node_One,Town,Sysop,1-2-3,fast\r\n"                  // 7
    "Host,502,Five_Oh_Two,Town,Sysop,1-2-3,300,CM\r\n"       // 8
    ",7,Node_Seven,Town,Sysop,1-2-3,9600bps,CM\r\n"          // 9
    ",7,Node_Seven_Again,Town,Sysop,1-2-3,300,CM\r\n"        // 10
    "Pvt,8,Private,Town,Sysop,-Unpublished-,300\r\n";      // 11
const std::string faulty =
    ";A Faulty Nodelist for Monday -- Day number 355 : " + digits5(bitcrc(faultybody)) + "\r\n" + faultybody + "\x1a";

const std::string faultyreport =
    "Line 4: warning: no Zone line in the extract places this in zone 5 (-i or a zone qualifier adds one)\n"
    "Line 5: warning: flag \"BND\" is the older form of IBN\n"
    "Line 9: error: speed \"9600bps\" is not a number\n"
    "Line 10: error: node 7 appears twice in net 5:502\n"
    "Checked 6 lines: 2 errors, 2 warnings.\n";

TEST_F(EndToEnd, MinusVReportsEachFindingAfterTheVerdictAndChangesNothing) {
  writefile(dir.file("faulty.355"), faulty);
  const RunResult plain = runsegraker(dir.path(), {"-s", "faulty.355", "-d", "plain.txt", "N500", "N502"});
  ASSERT_EQ(plain.status, 0) << plain.out;
  const RunResult r = runsegraker(dir.path(), {"-V", "-s", "faulty.355", "-d", "seg.txt", "N500", "N502"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readfile(dir.file("seg.txt")), readfile(dir.file("plain.txt")));
  const std::string verdict = "Source CRC: " + std::to_string(bitcrc(faultybody)) + ", as its first line states.\n";
  // The screen is the run's without -v with the report after the verdict.
  std::string want = plain.out;
  ASSERT_NE(want.find(verdict), std::string::npos) << want;
  want.insert(want.find(verdict) + verdict.size(), faultyreport);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
  // After the criteria that found nothing.
  const RunResult missing = runsegraker(dir.path(), {"-v", "-s", "faulty.355", "-d", "seg.txt", "N500", "N502", "N9"});
  EXPECT_NE(missing.out.find(verdict + "Not found in the source: N9\n" + faultyreport), std::string::npos) << missing.out;
  // -q shows none of it.
  const RunResult quiet = runsegraker(dir.path(), {"-q", "-v", "-s", "faulty.355", "-d", "seg.txt", "N500", "N502"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
}

TEST_F(EndToEnd, MinusCMinusVRefusesAnExtractWithAnErrorButNotWithWarnings) {
  writefile(dir.file("faulty.355"), faulty);
  writefile(dir.file("seg.txt"), "the old extract");
  const RunResult r = runsegraker(dir.path(), {"-c", "-v", "-s", "faulty.355", "-d", "seg.txt", "N500", "N502"});
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(readfile(dir.file("seg.txt")), "the old extract");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>({"faulty.355", "seg.txt"}));
  // The findings say why, then the message.
  EXPECT_TRUE(r.out.ends_with(faultyreport + statusmessage(12))) << r.out;
  const RunResult quiet = runsegraker(dir.path(), {"-q", "-c", "-v", "-s", "faulty.355", "-d", "seg.txt", "N500", "N502"});
  EXPECT_EQ(quiet.status, 12);
  EXPECT_EQ(quiet.out, statusmessage(12));
  EXPECT_EQ(readfile(dir.file("seg.txt")), "the old extract");
  // Net 500 has warnings alone; -c without -v checks only the CRC.
  const RunResult warned = runsegraker(dir.path(), {"-c", "-v", "-s", "faulty.355", "-d", "seg.txt", "N500"});
  EXPECT_EQ(warned.status, 0) << warned.out;
  EXPECT_NE(warned.out.find("Checked 2 lines: 0 errors, 2 warnings.\n"), std::string::npos) << warned.out;
  const RunResult unchecked = runsegraker(dir.path(), {"-c", "-s", "faulty.355", "-d", "other.txt", "N500", "N502"});
  EXPECT_EQ(unchecked.status, 0);
  EXPECT_EQ(unchecked.out.find("Checked"), std::string::npos);
}

#ifndef _WIN32
// An extract on standard output: the screen shows nothing but reasons, so
// no report, but -c -v still refuses with its message.
TEST_F(EndToEnd, MinusVWithTheExtractOnStandardOutputShowsOnlyTheRefusal) {
  writefile(dir.file("faulty.355"), faulty);
  const RunResult shown = runsegraker(dir.path(), {"-v", "-s", "faulty.355", "-d", "/dev/stdout", "N500", "N502"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out.find("Checked"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.err, "");
  const RunResult refused = runsegraker(dir.path(), {"-c", "-v", "-s", "faulty.355", "-d", "/dev/stdout", "N500", "N502"});
  EXPECT_EQ(refused.status, 12);
  EXPECT_EQ(refused.err, statusmessage(12));
}
#endif

// The lines around one longer than any read buffer keep their numbers,
// and the long one is checked past its first buffer too.
TEST_F(EndToEnd, MinusVNumbersTheLinesAroundOneLongerThanTheBuffer) {
  const std::string name = std::string(3 * 1024 * 1024, 'N') + " Far";
  const std::string body = "Zone,5,Five,Town,Sysop,1-2-3,300\r\n"
                           ",1," + name + ",Town,Sysop,1-2-3,300\r\n"
                           ",1,Again,Town,Sysop,1-2-3,300\r\n";
  writefile(dir.file("long.355"), ";A Long -- Day number 355 : 00000\r\n" + body);
  const RunResult r = runsegraker(dir.path(), {"-v", "-s", "long.355", "-d", "seg.txt", "Z5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Line 3: error: line of " + std::to_string(name.size() + 24) + " characters, over 1024\n"
                       "Line 3: warning: space in field 3\n"
                       "Line 4: error: node 1 appears twice in net 5:5\n"
                       "Checked 3 lines: 2 errors, 1 warning.\n"),
            std::string::npos)
      << r.out.substr(r.out.find("CRC:"));
}

// The shapes the weekly lists of several networks have, each a list of its
// own cut with -c -v: what the networks' compilers take is a warning and
// the extract is published; a line whose fields a reader would take wrongly,
// or cut short, is an error, and the extract is refused with 12, last week's
// left as it was.
TEST_F(EndToEnd, MinusCMinusVWeighsTheShapesOfRealLists) {
  struct Shape {
    const char* name;
    std::string lines;  // after the list's first line, the Zone line first
    const char* criterion;
    std::string report;
    int status;
  };
  const std::string zone = "Zone,21,Zone_21,Town,Sysop,-Unpublished-,300,CM,IBN\r\n";
  const std::string region = "Region,21,Region_21,Town,Sysop,-Unpublished-,300,CM,IBN\r\n";
  const std::string host = "Host,2100,Net_2100,Town,Sysop,-Unpublished-,300,CM,IBN\r\n";
  const std::string node = ",1,Node_1,Town,Sysop,-Unpublished-,300,CM,";
  const auto oflength = [](std::size_t length) {
    return ",2," + std::string(length - 30, 'N') + ",Town,Sysop,49-30-1,9600,CM\r\n";
  };
  const std::string placed = "Line 3: warning: no Zone line in the extract places this in zone 21 (-i or a zone qualifier adds one)\n";
  const std::vector<Shape> shapes = {
      {"a Region of the zone's number under its Zone line", zone + region + node + "IBN\r\n" + host + node + "IBN\r\n",
       "Z21", "Line 3: warning: region 21 has its zone's number\nChecked 5 lines: 0 errors, 1 warning.\n", 0},
      {"that region cut alone", zone + region + node + "IBN\r\n" + host + node + "IBN\r\n", "R21",
       placed + "Line 3: warning: region 21 has its zone's number\nChecked 4 lines: 0 errors, 2 warnings.\n", 0},
      {"a comma in the location", zone + ",1,Node_1,Berlin,Germany,Sysop,49-30-1,9600,CM\r\n", "Z21",
       "Line 3: warning: phone \"Sysop\" is neither -Unpublished- nor numbers between dashes\n"
       "Line 3: error: speed \"49-30-1\" is not a number\n"
       "Line 3: warning: unknown flag \"9600\"\n"
       "Checked 2 lines: 1 error, 2 warnings.\n",
       12},
      {"a NUL in a name", zone + ",1,Node" + '\0' + "_1,Town,Sysop,49-30-1,9600,CM\r\n", "Z21",
       "Line 3: error: control byte 0x00 in field 3\nChecked 2 lines: 1 error, 0 warnings.\n", 12},
      {"a line of 1,025 characters", zone + oflength(1025), "Z21",
       "Line 3: error: line of 1025 characters, over 1024\nChecked 2 lines: 1 error, 0 warnings.\n", 12},
      {"a line of 1,024 characters", zone + oflength(1024), "Z21",
       "Line 3: warning: line of 1024 characters, over 157\nChecked 2 lines: 0 errors, 1 warning.\n", 0},
      {"a line of 158 characters", zone + oflength(158), "Z21",
       "Line 3: warning: line of 158 characters, over 157\nChecked 2 lines: 0 errors, 1 warning.\n", 0},
      {"a host among the user flags", zone + node + "U,ITN:host.example:2323\r\n", "Z21",
       "Checked 2 lines: no findings.\n", 0},
      {"a host after a run-on user flag", zone + node + "XR,V34,UWC,ITN:ss-bbs.example:51\r\n", "Z21",
       "Line 3: warning: user flag \"UWC\" with no comma after its U\nChecked 2 lines: 0 errors, 1 warning.\n", 0},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    TempDir here;
    const unsigned crc = bitcrc(s.lines);
    writefile(here.file("list.355"), ";A Shapes -- Day number 355 : " + digits5(crc) + "\r\n" + s.lines + "\x1a");
    writefile(here.file("seg.txt"), "last week's extract");
    const RunResult r = runsegraker(here.path(), {"-c", "-v", "-s", "list.355", "-d", "seg.txt", s.criterion});
    EXPECT_EQ(r.status, s.status) << r.out;
    const std::string verdict = "Source CRC: " + std::to_string(crc) + ", as its first line states.\n";
    const std::size_t at = r.out.find(verdict);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at + verdict.size()),
              s.report + (s.status ? statusmessage(12) : blanks + "\nExtraction complete.  Thank-you for using SEGRAKER.\n\n"));
    const std::string extract = readfile(here.file("seg.txt"));
    if (s.status) {
      EXPECT_EQ(extract, "last week's extract");
    } else {
      EXPECT_NE(extract.find(s.lines.substr(s.criterion[0] == 'Z' ? 0 : zone.size(), 40)), std::string::npos) << extract;
    }
  }
}

#ifndef _WIN32
// The sample, cut by criteria as a shell hands them over.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override { writefile(dir.file("NODELIST.355"), readfile(SAMPLE_NODELIST)); }
  TempDir dir;
};

TEST_F(CommandLine, ABlankLineOfACriteriaFileIsNoCriterion) {
  // `segraker ... $(cat nets.txt)` of a CR LF file with an empty line gives
  // "N700\r", "\r", "R71\r": the "\r" alone made Zone 0, Region 0 and Net 0.
  const RunResult r = runsegraker(dir.path(), {"-s", "NODELIST.355", "-d", "seg.txt", "N700\r", "\r", " \t", "R71\r"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Extracting:   Net 700\n              Region 71\n              \n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Not found in the source"), std::string::npos) << r.out;
  const std::string x = readfile(dir.file("seg.txt"));
  EXPECT_NE(x.find(";A Extracting:     Net 700\r\n;A                 Region 71\r\n;A \r\n"), std::string::npos);
  // An empty argument is still a bare criterion, as it always was.
  const RunResult empty = runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", "seg.txt", ""});
  EXPECT_EQ(empty.status, 0);
  EXPECT_NE(readfile(dir.file("seg.txt")).find(";A Extracting:     Zone 0\r\n"), std::string::npos);
}
#endif

}  // namespace
