// What the system under the program decides: how a path splits, which
// names are one file, which bytes a name may hold, the null device, and on
// Windows what another program holding the extract open does to a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "paths.h"
#include "runner.h"
#include "texts.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(Paths, SplitWhereTheSystemSplits) {
  struct Case {
    std::string path, folder, last;
  };
  std::vector<Case> cases = {
      {"/var/nl/nodelist.123", "/var/nl/", "nodelist.123"},
      {"nodelist.123", "", "nodelist.123"},
      {"nl/", "nl/", ""},
      {"", "", ""},
  };
#ifdef _WIN32
  // A backslash and a drive's colon end a folder as a slash does.
  cases.insert(cases.end(), {{"Z:\\TMP\\FIDO\\NODELIST.355", "Z:\\TMP\\FIDO\\", "NODELIST.355"},
                             {"C:NODELIST.355", "C:", "NODELIST.355"},
                             {"fido/in\\NODELIST.355", "fido/in\\", "NODELIST.355"},
                             {"\\\\server\\share\\nl", "\\\\server\\share\\", "nl"}});
#else
  // Both are bytes of a name.
  cases.insert(cases.end(), {{"fido\\NODELIST.355", "", "fido\\NODELIST.355"}, {"C:nl", "", "C:nl"}});
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(folderpart(c.path), c.folder) << c.path;
    EXPECT_EQ(lastpart(c.path), c.last) << c.path;
  }
}

std::string sample() {
  return readfile(SAMPLE_NODELIST);
}

TEST(Platform, TheSourceUnderAnyOtherNameIsNeverTheExtract) {
  TempDir dir;
  std::filesystem::create_directory(fspath(dir.file("fido")));
  writefile(dir.file("fido/NODELIST.355"), sample());
  std::filesystem::create_hard_link(fspath(dir.file("fido/NODELIST.355")), fspath(dir.file("fido/LINKED.355")));
  std::vector<std::string> others = {"fido/LINKED.355", "fido/../fido/NODELIST.355", "./fido//NODELIST.355",
                                     dir.file("fido/NODELIST.355")};
#ifdef _WIN32
  // Names differ by case only, or by their separators.
  others.insert(others.end(), {"FIDO\\nodelist.355", "fido\\NODELIST.355", "fido/NODELIST.355."});
#endif
  const std::vector<std::string> before = listing(dir.path());
  for (const std::string& other : others) {
    const RunResult r = runsegraker(dir.path(), {"-s", "fido/NODELIST.355", "-d", other, "Z7"});
    EXPECT_EQ(r.status, 3) << other;
    EXPECT_TRUE(r.out.ends_with(message("Unable to open output file"))) << other;
  }
  EXPECT_EQ(readfile(dir.file("fido/NODELIST.355")), sample()) << "the source was written";
  EXPECT_EQ(listing(dir.path()), before);
}

// The CRC its first line states: the five digits before its line end.
unsigned statedcrc(const std::string& extract) {
  const std::size_t end = extract.find("\r\n");
  return end >= 5 ? static_cast<unsigned>(std::stoul(extract.substr(end - 5, 5))) : ~0u;
}

TEST(Platform, NamesInAnyScriptOpenAndAreShownAsSpelled) {
  TempDir dir;
  // Cyrillic, Greek and a CJK name, in UTF-8.
  const std::string folder = "\xd0\xa1\xd0\xbf\xd0\xb8\xd1\x81\xd0\xbe\xd0\xba";                  // Список
  const std::string source = folder + "/\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1.355";            // Ωμέγα.355
  const std::string target = folder + "/\xe8\x8a\x82\xe7\x82\xb9.txt";                            // 节点.txt
  std::filesystem::create_directory(fspath(dir.file(folder)));
  writefile(dir.file(source), sample());
  const RunResult r = runsegraker(dir.path(), {"-q", "-s", source, "-d", target, "Z7"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string extract = readfile(dir.file(target));
  EXPECT_NE(extract.find("\r\n;A Extracted from \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1.355\r\n"), std::string::npos)
      << extract.substr(0, 400);
  EXPECT_EQ(statedcrc(extract), bitcrc(extract.substr(extract.find("\r\n") + 2)));
}

TEST(Platform, TheNullDeviceTakesAnExtract) {
  TempDir dir;
  writefile(dir.file("NODELIST.355"), sample());
  const RunResult r = runsegraker(dir.path(), {"-s", "NODELIST.355", "-d", nulldevice, "Z7"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nCRC: "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("Extraction complete.  Thank-you for using SEGRAKER.\n\n")) << r.out;
}

TEST(Platform, AZipSourceGivesTheExtractOfTheListInside) {
  TempDir dir;
  const RunResult plain = runsegraker(dir.path(), {"-s", SAMPLE_NODELIST, "-d", "plain.txt", "Z7", "n9:700"});
  const RunResult zipped = runsegraker(dir.path(), {"-s", SAMPLE_ZIP, "-d", "zipped.txt", "Z7", "n9:700"});
  ASSERT_EQ(plain.status, 0) << plain.out;
  ASSERT_EQ(zipped.status, 0) << zipped.out;
  std::string want = plain.out;
  want.insert(want.find("Extracting:"), "Reading NODELIST.355 from NODELIST.Z55\n");
  EXPECT_EQ(zipped.out, want);
  EXPECT_EQ(readfile(dir.file("zipped.txt")), readfile(dir.file("plain.txt")));
  EXPECT_NE(readfile(dir.file("zipped.txt")).find(";A Extracted from NODELIST.355\r\n"), std::string::npos);
}

#ifdef _WIN32
// A mailer or an editor that has last week's extract open without
// sharing its deletion keeps the new one from taking its place: the run
// ends with 6, last week's extract stays as it was, and nothing is left
// beside it.
TEST(Platform, AnExtractHeldOpenByAnotherProgramIsStatus6AndKeptAsItWas) {
  TempDir dir;
  writefile(dir.file("NODELIST.355"), sample());
  writefile(dir.file("seg.txt"), "last week\r\n");
  const std::vector<std::string> before = listing(dir.path());
  const std::wstring held = fspath(dir.file("seg.txt")).wstring();
  const HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const RunResult r = runsegraker(dir.path(), {"-s", "NODELIST.355", "-d", "seg.txt", "Z7"});
  CloseHandle(h);
  EXPECT_EQ(r.status, 6) << r.out;
  EXPECT_TRUE(r.out.ends_with(message("Problem closing output file"))) << r.out;
  EXPECT_EQ(readfile(dir.file("seg.txt")), "last week\r\n");
  EXPECT_EQ(listing(dir.path()), before);
  // Once it lets go, the next run publishes.
  EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", "seg.txt", "Z7"}).status, 0);
  EXPECT_TRUE(readfile(dir.file("seg.txt")).starts_with(";A "));
}
#endif

}  // namespace
