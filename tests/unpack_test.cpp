// Telling packed sources from text by their first bytes, and the names
// given to what is inside.
#include "read/unpack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::literals;

TEST(Packing, FirstBytesTellTheKind) {
  struct Case {
    std::string head;
    Packing want;
  };
  const std::vector<Case> cases = {
      {"PK\x03\x04\x14\0\0\0"s, Packing::archive},
      {"PK\x05\x06\0\0\0\0"s, Packing::archive},        // an empty ZIP
      {"7z\xbc\xaf\x27\x1c\0\x04"s, Packing::archive},
      {"Rar!\x1a\x07\0"s, Packing::archive},
      {"Rar!\x1a\x07\x01\0"s, Packing::archive},        // RAR 5
      {"MSCF\0\0\0\0"s, Packing::archive},
      {"\x2a\0-lh5-\x10\0"s, Packing::archive},          // LHA
      {"\x2a\0-lz5-\x10\0"s, Packing::archive},
      {"\x1f\x8b\x08\0"s, Packing::archive},
      {"BZh91AY&SY"s, Packing::archive},
      {"\xfd" "7zXZ\0\0\x04"s, Packing::archive},
      {"\x28\xb5\x2f\xfd\x24"s, Packing::archive},
      {"BZh9\x17\x72\x45\x38\x50\x90"s, Packing::archive},   // an empty bzip2 stream
      {std::string(257, '\0') + "ustar\0" "00"s, Packing::archive},  // tar
      {std::string(257, 'x') + "ustar  \0"s, Packing::archive},     // GNU tar
      {"\x1f\x9d\x90"s, Packing::archive},                          // compress (.Z)
      {"LZIP\x01"s, Packing::archive},
      {"\x04\x22\x4d\x18\x64"s, Packing::archive},                // LZ4
      {"\x89LZO\0\r\n\x1a\n"s, Packing::archive},
      {"\x5d\0\0\x80\0"s, Packing::archive},                      // LZMA
      {"070701000"s, Packing::archive},                            // cpio
      {"!<arch>\n"s, Packing::archive},
      {"xar!\0\x1c"s, Packing::archive},
      {std::string(32769, '\0') + "CD001\x01"s, Packing::archive},  // ISO 9660
      {"begin 644 NODELIST.355\n"s, Packing::archive},              // uuencoded
      {"\x60\xea\x2a\0"s, Packing::arj},
      {"\x1a\x08NODELIST.122\0\x10\0\0\0"s, Packing::arc},
      {"\x1a\x02X\0"s, Packing::arc},
      // Text, or too little of a header to be sure: read as a nodelist.
      {";A FidoNet Nodelist for Friday -- Day number 122 : 22374\r\n"s, Packing::plain},
      {""s, Packing::plain},
      {"PK"s, Packing::plain},
      {"BZh"s, Packing::plain},
      {"BZh0 not bzip2"s, Packing::plain},
      {"BZh5\r\n"s, Packing::plain},
      {"\x1f\x8b not gzip"s, Packing::plain},
      {"begin with a word\r\n"s, Packing::plain},
      {std::string(250, 'x') + "ustar"s, Packing::plain},  // not at its offset
      {"\x1f"s, Packing::plain},
      {"MSC"s, Packing::plain},
      {"\x60"s, Packing::plain},
      // 0x1A ends a nodelist; followed by a line end or text it is an
      // empty one, not an ARC archive.
      {"\x1a"s, Packing::plain},
      {"\x1a\n"s, Packing::plain},
      {"\x1a\r\n"s, Packing::plain},
      {"\x1a\r\nZone,1,x\r\n"s, Packing::plain},
      {"\x1a;A ignored\r\n"s, Packing::plain},
      {"\x1a\x08\0"s, Packing::plain},                      // no name
      {"\x1a\x08NAME WITH SPACE\0"s, Packing::plain},
      {"\x1a\x08NODELIST.12345\0"s, Packing::plain},       // longer than the name field
      {"\x1a\x08NODELIST.122"s, Packing::plain},           // no NUL in sight
      {"\x1a\x40NODELIST.122\0"s, Packing::plain},         // no ARC method
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(packing(c.head)), static_cast<int>(c.want)) << ::testing::PrintToString(c.head);
}

TEST(Packing, SaysWhatKindOfFileItIs) {
  std::string what;
  EXPECT_EQ(packing("\x89LZO\0\r\n\x1a\n"s, &what), Packing::archive);
  EXPECT_EQ(what, "an lzop file");
  EXPECT_EQ(packing(std::string(257, '\0') + "ustar", &what), Packing::archive);
  EXPECT_EQ(what, "a tar archive");
}

TEST(Packing, OnlyTheFirstBytesCount) {
  // A list that holds a magic number further in is still a list.
  EXPECT_EQ(packing(";A x\r\nPK\x03\x04"s), Packing::plain);
  EXPECT_EQ(packing(std::string(packinghead, 'x') + "PK\x03\x04"), Packing::plain);
}

TEST(Names, DayNamesEndInADotAndThreeDigits) {
  for (const char* yes : {"NODELIST.122", "nodelist.000", "lists/NODELIST.999", ".123"}) EXPECT_TRUE(dayname(yes)) << yes;
  for (const char* no : {"NODELIST.Z22", "NODELIST.12", "NODELIST.1234", "NODELIST122", "README", "122", "x.12a", ""})
    EXPECT_FALSE(dayname(no)) << no;
}

TEST(Names, PackedNamesEndInADotALetterOrDigitAndTwoDigits) {
  for (const char* yes : {"tqwnet.z33", "NODELIST.Z33", "NODEDIFF.A22", "nodelist.733", "info/NODELIST.J99", ".r01"})
    EXPECT_TRUE(packedname(yes)) << yes;
  for (const char* no : {"NODELIST.ZZ3", "NODELIST.Z3", "NODELIST.Z333", "tqwinfo.txt", "NODELIST.-33", "NODELIST.z3a",
                         "Z33", ""})
    EXPECT_FALSE(packedname(no)) << no;
}

TEST(Names, CompressionSuffixGoesInAnyCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nodelist.122.gz", "nodelist.122"}, {"NODELIST.122.GZ", "NODELIST.122"},
      {"NODELIST.122.bz2", "NODELIST.122"}, {"NODELIST.122.Bz2", "NODELIST.122"},
      {"NODELIST.122.xz", "NODELIST.122"},  {"NODELIST.122.zst", "NODELIST.122"},
      {"NODELIST.122", "NODELIST.122"},     {"NODELIST.122.zip", "NODELIST.122.zip"},
      {"NODELIST.gz.122", "NODELIST.gz.122"}, {".gz", ".gz"}, {"a.tgz", "a.tgz"},
      {"NODELIST.122.Z", "NODELIST.122"},   {"NODELIST.122.lz", "NODELIST.122"},
      {"NODELIST.122.lz4", "NODELIST.122"}, {"NODELIST.122.lzma", "NODELIST.122"},
      {"NODELIST.Z22", "NODELIST.Z22"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(uncompressedname(name), want) << name;
}

}  // namespace
