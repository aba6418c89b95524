// The list as the tables of -o read it: a node line into its fields and
// its place, its text as UTF-8, its flags one by one, the lines of a list
// however its bytes come in pieces, the network a header names, and the
// names -o takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "write/nodelines.h"
#include "write/tables.h"

namespace {

std::string text(std::string_view bytes, bool spaces = false) {
  std::string out;
  appendtext(out, bytes, isutf8(bytes), spaces);
  return out;
}

TEST(NodeLines, PlacesEachLineInItsZoneRegionNetAndHub) {
  struct Case {
    const char* line;
    long zone, region, net, node, hub;
  };
  // One list, line after line: each row is where that line stands.
  const Case cases[] = {
      {"Zone,2,Europe,Town,Sysop,-Unpublished-,300,CM", 2, 0, 2, 0, 0},
      {",1,Zone_Gate,Town,Sysop,-Unpublished-,300", 2, 0, 2, 1, 0},
      {"Region,24,Germany,Town,Sysop,-Unpublished-,300", 2, 24, 24, 0, 0},
      {",5,Region_Node,Town,Sysop,-Unpublished-,300", 2, 24, 24, 5, 0},
      {"Host,240,Net,Town,Sysop,-Unpublished-,300", 2, 24, 240, 0, 0},
      {"Hub,100,Hub,Town,Sysop,-Unpublished-,300", 2, 24, 240, 100, 100},
      {"Pvt,101,Private,Town,Sysop,-Unpublished-,300", 2, 24, 240, 101, 100},
      {"Down,102,Gone,Town,Sysop,-Unpublished-,300", 2, 24, 240, 102, 100},
      {"Host,241,Next,Town,Sysop,-Unpublished-,300", 2, 24, 241, 0, 0},
      {"Hold,1,Held,Town,Sysop,-Unpublished-,300", 2, 24, 241, 1, 0},
      {"Node,2x,Bad,Town,Sysop,-Unpublished-,300", 2, 24, 241, -1, 0},
      {"Zone,3,Next_Zone,Town,Sysop,-Unpublished-,300", 3, 0, 3, 0, 0},
      {"Host,,No_Number,Town,Sysop,-Unpublished-,300", 3, 0, -1, 0, 0},
      {",7,Under_It", 3, 0, -1, 7, 0},
  };
  NodeLines lines;
  for (const Case& c : cases) {
    NodeLine n;
    ASSERT_TRUE(lines.read(c.line, n)) << c.line;
    EXPECT_EQ(n.zone, c.zone) << c.line;
    EXPECT_EQ(n.region, c.region) << c.line;
    EXPECT_EQ(n.net, c.net) << c.line;
    EXPECT_EQ(n.node, c.node) << c.line;
    EXPECT_EQ(n.hub, c.hub) << c.line;
  }
  NodeLine n;
  EXPECT_FALSE(lines.read(";S a comment", n));
  EXPECT_FALSE(lines.read("", n));
}

TEST(NodeLines, SplitsTheFieldsAndKeepsTheFlagsAsWritten) {
  NodeLines lines;
  NodeLine n;
  ASSERT_TRUE(lines.read("Pvt,18,My_BBS,Big_Town,Jo_Doe,-Unpublished-,9600,CM,IBN:host.example:24555,U,NEC", n));
  EXPECT_EQ(n.keyword, "Pvt");
  EXPECT_EQ(n.name, "My_BBS");
  EXPECT_EQ(n.location, "Big_Town");
  EXPECT_EQ(n.sysop, "Jo_Doe");
  EXPECT_EQ(n.phone, "-Unpublished-");
  EXPECT_EQ(n.speedvalue, 9600);
  EXPECT_EQ(n.flags, "CM,IBN:host.example:24555,U,NEC");
  // Fewer fields than seven: the missing ones are empty.
  ASSERT_TRUE(lines.read(",19,Short", n));
  EXPECT_EQ(n.node, 19);
  EXPECT_EQ(n.name, "Short");
  EXPECT_EQ(n.phone, "");
  EXPECT_EQ(n.flags, "");
  EXPECT_EQ(n.speedvalue, -1);
  ASSERT_TRUE(lines.read(",20,a,b,c,d,9600bps", n));
  EXPECT_EQ(n.speed, "9600bps");
  EXPECT_EQ(n.speedvalue, -1);
  EXPECT_EQ(fieldnumber("0123456789"), -1) << "more digits than a long of 32 bits holds";
  EXPECT_EQ(fieldnumber("32767"), 32767);
}

TEST(NodeLines, GivesEachFlagWithItsValueAndWhetherItIsAUserFlag) {
  struct Case {
    const char* flags;
    const char* want;
  };
  const Case cases[] = {
      {"CM,XA", "CM=|XA=|"},
      {"IBN:host.example:24555,INA:", "IBN=host.example:24555|INA=|"},
      {"CM,,XA,", "CM=|XA=|"},
      {"XA,U,NEC,SDS", "XA=|NEC=u|SDS=u|"},
      {"UNEC,U", "UNEC=|"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string got;
    eachflag(c.flags, [&](std::string_view flag, std::string_view value, bool user) {
      got += std::string(flag) + "=" + std::string(value) + (user ? "u" : "") + "|";
    });
    EXPECT_EQ(got, c.want) << c.flags;
  }
}

TEST(NodeLines, MakesTheTextUtf8AsAReaderSeesIt) {
  // Code page 437 where the line is not UTF-8, UTF-8 where it is.
  EXPECT_EQ(text("Caf\x82"), "Caf\xC3\xA9");
  EXPECT_EQ(text("\xB0\xDB\xFE\xE1"), "\xE2\x96\x91\xE2\x96\x88\xE2\x96\xA0\xC3\x9F");
  EXPECT_EQ(text("Caf\xC3\xA9"), "Caf\xC3\xA9");
  EXPECT_EQ(text("M\xC3\xBCnchen_Ost", true), "M\xC3\xBCnchen Ost");
  EXPECT_EQ(text("Big_Town", true), "Big Town");
  EXPECT_EQ(text("Big_Town"), "Big_Town");
  EXPECT_EQ(text("a\tb"), "a\tb") << "control characters stay what they are";
  struct Case {
    const char* bytes;
    bool utf8;
  };
  const Case cases[] = {
      {"plain", true},           {"\xC3\xA9", true},        {"\xE2\x82\xAC", true},     {"\xF0\x9F\x98\x80", true},
      {"\x82", false},           {"\xC3", false},           {"\xC0\xAF", false},        {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},   {"\xF4\x90\x80\x80", false}, {"\xC3\xA9\x82", false}, {"0123456\xC3\xA9", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isutf8(c.bytes), c.utf8) << c.bytes;
}

TEST(LineCutter, GivesTheSameLinesWhereverThePiecesEnd) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string want;  // number:line, one each
  };
  const Case cases[] = {
      {"CR LF and LF", ";A x\r\n,1,a\n\n,2,b\r\n", "1:;A x|2:,1,a|3:|4:,2,b|"},
      {"CR runs are line ends, a CR inside is data", "a\r\r\nb\rc\r\n", "1:a|2:b\rc|"},
      {"a last line without its line feed keeps its CRs", "a\r\nb\r", "1:a|2:b\r|"},
      {"nothing from the end line on", "a\r\n\x1A\r\nZone,9\r\n", "1:a|"},
      {"an end byte inside a line is data", "a\x1A\r\n", "1:a\x1A|"},
      {"a line over the longest is counted, not given",
       "a\n" + std::string(longestline + 1, 'x') + "\r\nb\n", "1:a|3:b|"},
      {"the longest line is given", std::string(longestline, 'y') + "\n", "1:" + std::string(longestline, 'y') + "|"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, c.bytes.size() + 1}) {
      LineCutter cut;
      std::string got;
      const auto f = [&](std::string_view line, std::uint64_t n) {
        got += std::to_string(n) + ":" + std::string(line) + "|";
        return true;
      };
      for (std::size_t at = 0; at < c.bytes.size(); at += piece)
        ASSERT_TRUE(cut.take(std::string_view(c.bytes).substr(at, piece), f));
      ASSERT_TRUE(cut.finish(f));
      EXPECT_EQ(got, c.want) << c.what << ", pieces of " << piece;
    }
  }
}

TEST(ListHead, NamesTheNetworkByItsHeaderOrElseByTheSource) {
  struct Case {
    const char* first;
    const char* source;
    const char* network;
    int day, year;
  };
  const Case cases[] = {
      {";A FidoNet Nodelist for Friday, May 2, 2014 -- Day number 122 : 22374", "NODELIST.122", "fidonet", 122, 2014},
      {";A fsxNet Nodelist for Friday, January 1, 2027 -- Day number 001 : 12345", "fsxnet.001", "fsxnet", 1, 2027},
      {";A  tqwNet  Nodelist", "tqwnet.233", "tqwnet", 0, 0},
      {";A", "othernet.233", "othernet", 0, 0},
      {";S a comment", "Net5.ndl", "net5", 0, 0},
      {"", "/fido/nl/NODELIST", "nodelist", 0, 0},
  };
  for (const Case& c : cases) {
    const ListHead h = listhead(c.first, c.source);
    EXPECT_EQ(h.network, c.network) << c.first;
    EXPECT_EQ(h.day.value_or(0), c.day) << c.first;
    EXPECT_EQ(h.year.value_or(0), c.year) << c.first;
  }
  EXPECT_EQ(listhead(";A FidoNet Nodelist -- Day number 122 : 22374", "x").crc.value_or(0), 22374u);
}

TEST(TableKind, IsToldByTheNamesEnd) {
  EXPECT_EQ(tablekind("nodes.db"), TableKind::database);
  EXPECT_EQ(tablekind("data/NODES.SQLITE"), TableKind::database);
  EXPECT_EQ(tablekind("x.sqlite3"), TableKind::database);
  EXPECT_EQ(tablekind("x.jsonl"), TableKind::jsonlines);
  EXPECT_EQ(tablekind("x.json"), TableKind::none);
  EXPECT_EQ(tablekind("x.db/nodes"), TableKind::none);
  EXPECT_EQ(tablekind("db"), TableKind::none);
}

}  // namespace
