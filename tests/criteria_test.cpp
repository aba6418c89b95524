#include "criteria.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Scans a command line given without the program name.
Criteria scan(std::vector<std::string> args, int* result = nullptr) {
  args.insert(args.begin(), "segraker");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Criteria c;
  const int r = scanargs(static_cast<int>(args.size()), argv.data(), c);
  if (result) *result = r;
  return c;
}

std::string describe(const Entry& e) {
  return e.lintest + " / " + e.zontest + " / " + e.linshow + " / " + static_cast<char>(e.lineflag);
}

std::vector<std::string> entries(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const Entry& e : scan(args).entries) out.push_back(describe(e));
  return out;
}

struct FormCase {
  std::string arg;
  std::vector<std::string> want;
};

TEST(Criteria, EachFormAppendsItsEntries) {
  const std::vector<FormCase> cases = {
      {"123", {"Zone,123, / 0 / Zone 123 / A", "Region,123, / 0 / Region 123 / A",
               "Host,123, / 0 / Net 123 / A"}},
      {"N342", {"Host,342, / 0 / Net 342 / N"}},
      {"n2:201", {"Host,201, / 2 / Net 201  (Zone 2) / N"}},
      {"r17", {"Region,17, / 0 / Region 17 / R"}},
      {"R3:17", {"Region,17, / 3 / Region 17  (Zone 3) / R"}},
      {"Z1", {"Zone,1, / 0 / Zone 1 / Z"}},
      {"2:201", {"Zone,201, / 0 / Zone 201 / A", "Region,201, / 2 / Region 201  (Zone 2) / A",
                 "Host,201, / 2 / Net 201  (Zone 2) / A"}},
      {"-i", {"I, / 0 / Include all ZONE entries. / I"}},
      // The zone form takes the rest whole, colons included.
      {"Z2:1", {"Zone,2:1, / 0 / Zone 2:1 / Z"}},
      {"Z", {"Zone,, / 0 / Zone  / Z"}},
      // A lone letter or a trailing colon leaves the number "0".
      {"N", {"Host,0, / 0 / Net 0 / N"}},
      {"n1:", {"Host,0, / 1 / Net 0  (Zone 1) / N"}},
      // Numbers are taken as typed.
      {"N0342", {"Host,0342, / 0 / Net 0342 / N"}},
      {"nabc", {"Host,abc, / 0 / Net abc / N"}},
      // A zone text starting with 0 restricts nothing and shows no suffix.
      {"n01:5", {"Host,5, / 01 / Net 5 / N"}},
      // Colons: the text between the last two is the zone; a colon right at
      // the start or right after a separator is part of the text.
      {"n1:2:3", {"Host,3, / 2 / Net 3  (Zone 2) / N"}},
      {"n:5", {"Host,:5, / 0 / Net :5 / N"}},
      {"n1::2", {"Host,:2, / 1 / Net :2  (Zone 1) / N"}},
      // Option words that no rule takes are bare criteria.
      {"-h", {"Zone,-h, / 0 / Zone -h / A", "Region,-h, / 0 / Region -h / A",
              "Host,-h, / 0 / Net -h / A"}},
      {"-x", {"Zone,-x, / 0 / Zone -x / A", "Region,-x, / 0 / Region -x / A",
              "Host,-x, / 0 / Net -x / A"}},
      {"", {"Zone,0, / 0 / Zone 0 / A", "Region,0, / 0 / Region 0 / A", "Host,0, / 0 / Net 0 / A"}},
  };
  for (const FormCase& fc : cases) EXPECT_EQ(entries({fc.arg}), fc.want) << "argument \"" << fc.arg << "\"";
}

TEST(Criteria, OnlyNRAndZNameAKindInEitherCase) {
  // A and I mark the entries of a bare number and of -i: as the first
  // letter of an argument they are a bare number's text, like any other.
  const std::vector<FormCase> cases = {
      {"z1", {"Zone,1, / 0 / Zone 1 / Z"}},
      {"z2:1", {"Zone,2:1, / 0 / Zone 2:1 / Z"}},
      {"n342", {"Host,342, / 0 / Net 342 / N"}},
      {"r3:17", {"Region,17, / 3 / Region 17  (Zone 3) / R"}},
      {"a5", {"Zone,a5, / 0 / Zone a5 / A", "Region,a5, / 0 / Region a5 / A", "Host,a5, / 0 / Net a5 / A"}},
      {"I2:5", {"Zone,5, / 0 / Zone 5 / A", "Region,5, / I2 / Region 5  (Zone I2) / A",
                "Host,5, / I2 / Net 5  (Zone I2) / A"}},
      {"h5", {"Zone,h5, / 0 / Zone h5 / A", "Region,h5, / 0 / Region h5 / A", "Host,h5, / 0 / Net h5 / A"}},
  };
  for (const FormCase& fc : cases) EXPECT_EQ(entries({fc.arg}), fc.want) << "argument \"" << fc.arg << "\"";
}

TEST(Criteria, TrailingLineEndsAndBlanksAreNoPartOfACriterion) {
  // As `segraker ... $(cat nets.txt)` passes the lines of a CR LF file.
  const std::vector<FormCase> cases = {
      {"N342\r", {"Host,342, / 0 / Net 342 / N"}},
      {"r17 \t\r\n", {"Region,17, / 0 / Region 17 / R"}},
      {"n2:201\r", {"Host,201, / 2 / Net 201  (Zone 2) / N"}},
      {"Z1\n", {"Zone,1, / 0 / Zone 1 / Z"}},
      {"2:7\r", {"Zone,7, / 0 / Zone 7 / A", "Region,7, / 2 / Region 7  (Zone 2) / A",
                 "Host,7, / 2 / Net 7  (Zone 2) / A"}},
      // Only the end is trimmed: what stands inside or in front is kept.
      {"N3\r42\r", {"Host,3\r42, / 0 / Net 3\r42 / N"}},
      {" N342", {"Zone, N342, / 0 / Zone  N342 / A", "Region, N342, / 0 / Region  N342 / A",
                 "Host, N342, / 0 / Net  N342 / A"}},
  };
  for (const FormCase& fc : cases) EXPECT_EQ(entries({fc.arg}), fc.want) << ::testing::PrintToString(fc.arg);
  // Paths are names of files and are taken as they are.
  const Criteria c = scan({"-s", "in.nl\r", "-d", "seg.txt \n", "N1"});
  EXPECT_EQ(c.sfilename, "in.nl\r");
  EXPECT_EQ(c.dfilename, "seg.txt \n");
}

TEST(Criteria, EntriesKeepCommandLineOrder) {
  EXPECT_EQ(entries({"r17", "N342", "-i", "-i"}),
            (std::vector<std::string>{"Region,17, / 0 / Region 17 / R", "Host,342, / 0 / Net 342 / N",
                                      "I, / 0 / Include all ZONE entries. / I",
                                      "I, / 0 / Include all ZONE entries. / I"}));
}

TEST(Criteria, LongTextsAreKeptWhole) {
  const std::string number(300, '7');
  const Criteria c = scan({"n" + std::string(40, '3') + ":" + number});
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].lintest, "Host," + number + ",");
  EXPECT_EQ(c.entries[0].zontest, std::string(40, '3'));
  EXPECT_EQ(c.entries[0].linshow, "Net " + number + "  (Zone " + std::string(40, '3') + ")");
}

TEST(Criteria, OptionValuesAndSwitches) {
  struct Case {
    std::vector<std::string> args;
    std::string src, dst;
    bool quiet, zoneflag;
    std::size_t count;
    bool check = false;
    bool verify = false;
  };
  const std::vector<Case> cases = {
      {{"-s", "a", "-d", "b", "N1"}, "a", "b", 0, 0, 1},
      // Only the option letter counts, in either case.
      {{"-Src", "a", "-DEST", "b", "-Quiet", "-Include"}, "a", "b", 1, 1, 1},
      {{"-sfile", "x"}, "x", "", 0, 0, 0},
      // The last of repeated options wins.
      {{"-s", "a", "-s", "c", "-d", "b", "-d", "e"}, "c", "e", 0, 0, 0},
      // The value is the next argument whatever it is.
      {{"-s", "-d", "seg.txt"}, "-d", "", 0, 0, 3},
      // At the end of the line the option word is its own value.
      {{"N1", "-s"}, "-s", "", 0, 0, 1},
      {{"N1", "-d"}, "", "-d", 0, 0, 1},
      // -q works anywhere, after the criteria too.
      {{"N1", "-q"}, "", "", 1, 0, 1},
      // -c is a switch, however it is spelled on.
      {{"-c", "N1"}, "", "", 0, 0, 1, 1},
      {{"N1", "-CHECK"}, "", "", 0, 0, 1, 1},
      // So is -v, which was a bare criterion before.
      {{"-v", "N1"}, "", "", 0, 0, 1, 0, 1},
      {{"N1", "-Verify", "-c"}, "", "", 0, 0, 1, 1, 1},
  };
  for (const Case& tc : cases) {
    const Criteria c = scan(tc.args);
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    EXPECT_EQ(c.sfilename, tc.src);
    EXPECT_EQ(c.dfilename, tc.dst);
    EXPECT_EQ(c.quiet, tc.quiet);
    EXPECT_EQ(c.zoneflag, tc.zoneflag);
    EXPECT_EQ(c.entries.size(), tc.count);
    EXPECT_EQ(c.check, tc.check);
    EXPECT_EQ(c.verify, tc.verify);
  }
}

TEST(Criteria, EachEntryKnowsTheArgumentItCameFrom) {
  const Criteria c = scan({"N342", "-i", "2:201", "-q", "r17"});
  EXPECT_EQ(c.typed, (std::vector<std::string>{"N342", "2:201", "r17"}));
  std::vector<int> from;
  for (const Entry& e : c.entries) from.push_back(e.criterion);
  EXPECT_EQ(from, (std::vector<int>{0, -1, 1, 1, 1, 2}));
}

TEST(Criteria, HelpRequestsStopTheScan) {
  for (const char* help : {"--help", "--h", "--HELP", "-?"}) {
    int result = 0;
    const Criteria c = scan({"N1", help, "N2"}, &result);
    EXPECT_EQ(result, -1) << help;
    EXPECT_EQ(c.entries.size(), 1u) << help << ": arguments after a help request are not looked at";
  }
  int result = 1;
  scan({"--x", "N1"}, &result);
  EXPECT_EQ(result, 0) << "--x is a bare criterion, not a help request";
}

TEST(Criteria, ScanCountsBeyondTheTableLimit) {
  // The caller refuses more than maxentries; the scan must report them all.
  EXPECT_EQ(scan({"1", "2", "3", "4", "5", "6", "7"}).entries.size(), 21u);
  EXPECT_EQ(scan({"1", "2", "3", "4", "5", "6", "-i", "-i"}).entries.size(), 20u);
}

}  // namespace
