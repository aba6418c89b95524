// Archives inside archives, end to end: infopacks as networks ship them
// (the list's own archive in an archive of notes), the member taken from an
// archive of a list and its diff, lists that are no text, and gzip read
// without libarchive. The archives are made at test time by the Debian
// tools, a kind skipped where its tool is missing.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diffmodel.h"
#include "runner.h"
#include "texts.h"

namespace {


class Infopacks : public ::testing::Test {
 protected:
  void SetUp() override {
    writefile(dir.file("tqwnet.355"), readfile(SAMPLE_NODELIST));
    writefile(dir.file("tqwinfo.txt"), "tqwNet: how to join, where the hubs are.\r\n");
    writefile(dir.file("NOTES"), "More notes.\r\n");
  }

  // Runs cmd in the test's folder; false when it fails.
  bool sh(const std::string& cmd) {
    return std::system(("cd '" + dir.path() + "' && (" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
  }

  // Whether every tool of the space-separated list is installed; says
  // which case is skipped when one is not.
  static bool tools(const std::string& list, const std::string& what) {
    std::size_t at = 0;
    while (at < list.size()) {
      const std::size_t end = std::min(list.find(' ', at), list.size());
      const std::string tool = list.substr(at, end - at);
      if (!have(tool)) {
        std::printf("skipped %s: %s is not installed\n", what.c_str(), tool.c_str());
        return false;
      }
      at = end + 1;
    }
    return true;
  }

  RunResult cut(const std::vector<std::string>& source, const std::string& extract, bool quiet,
                const std::string& binary = SEGRAKER_BIN) {
    std::vector<std::string> args = source;
    args.insert(args.end(), {"-d", extract, "Z7", "n9:700"});
    if (quiet) args.push_back("-q");
    return runsegraker(dir.path(), args, {}, binary);
  }

  // The extract of the list as a plain file named name.
  std::string extractof(const std::string& list, const std::string& name) {
    std::filesystem::create_directories(dir.file("ref"));
    writefile(dir.file("ref/" + name), list);
    EXPECT_EQ(cut({"-s", "ref/" + name}, "ref/x.txt", true).status, 0);
    const std::string x = readfile(dir.file("ref/x.txt"));
    std::filesystem::remove_all(dir.file("ref"));
    return x;
  }

  TempDir dir;
};

TEST_F(Infopacks, TheListIsReadThroughEveryLevel) {
  struct Case {
    std::string tools, make, source, reading;
  };
  const std::vector<Case> cases = {
      {"zip", "zip -q -X tqwnet.z55 tqwnet.355 && zip -q -X ZIPZIP.ZIP tqwnet.z55", "ZIPZIP.ZIP",
       "tqwnet.355 from tqwnet.z55 from ZIPZIP.ZIP"},
      // The infopack: notes, and the list's archive named like a week's.
      {"zip", "zip -q -X tqwnet.z55 tqwnet.355 && zip -q -X tqwinfo.zip tqwinfo.txt tqwnet.z55 NOTES",
       "tqwinfo.zip", "tqwnet.355 from tqwnet.z55 from tqwinfo.zip"},
      {"zip gzip", "gzip -c tqwnet.355 > tqwnet.355.gz && zip -q -X gzinfo.zip tqwinfo.txt tqwnet.355.gz",
       "gzinfo.zip", "tqwnet.355 from tqwnet.355.gz from gzinfo.zip"},
      // Named like a day's list, packed all the same.
      {"zip xz", "mkdir xz && xz -c tqwnet.355 > xz/tqwnet.355 && zip -q -X -j xzinfo.zip tqwinfo.txt xz/tqwnet.355",
       "xzinfo.zip", "tqwnet.355 from tqwnet.355 from xzinfo.zip"},
      // A compressed tar is one level on the screen, as it is on its own.
      {"zip tar gzip", "tar -czf tqwnet.t55 tqwnet.355 && zip -q -X tarinfo.zip tqwinfo.txt tqwnet.t55",
       "tarinfo.zip", "tqwnet.355 from tqwnet.t55 from tarinfo.zip"},
      {"bsdtar zip", "zip -q -X tqwnet.z55 tqwnet.355 && bsdtar -c --format 7zip -f info.7z tqwinfo.txt tqwnet.z55",
       "info.7z", "tqwnet.355 from tqwnet.z55 from info.7z"},
      // Three levels, the outer one stored.
      {"zip",
       "zip -q -X tqwnet.z55 tqwnet.355 && zip -q -X tqwinfo.zip tqwinfo.txt tqwnet.z55 && zip -q -X -0 ALL.ZIP "
       "tqwinfo.zip",
       "ALL.ZIP", "tqwnet.355 from tqwnet.z55 from tqwinfo.zip from ALL.ZIP"},
      // Four, the deepest read.
      {"zip",
       "zip -q -X d1.z55 tqwnet.355 && zip -q -X d2.z55 d1.z55 && zip -q -X d3.z55 d2.z55 && zip -q -X d4.z55 d3.z55",
       "d4.z55", "tqwnet.355 from d1.z55 from d2.z55 from d3.z55 from d4.z55"},
  };
  const std::string want = extractof(readfile(SAMPLE_NODELIST), "tqwnet.355");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    if (!tools(c.tools, c.source)) continue;
    ASSERT_TRUE(sh(c.make));
    const RunResult r = cut({"-s", c.source}, "x.txt", false);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(rightsline + "Reading " + c.reading + "\nExtracting:"), std::string::npos) << r.out;
    EXPECT_TRUE(readfile(dir.file("x.txt")) == want) << "extract differs from the unpacked list's";
    const RunResult q = cut({"-s", c.source}, "q.txt", true);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "");
    EXPECT_TRUE(readfile(dir.file("q.txt")) == want) << "quiet extract differs";
  }
}

TEST_F(Infopacks, WhatCannotBeReadSaysWhichFile) {
  // A list long enough that damage halfway through its packed bytes lies
  // past what is looked at before the extract is begun.
  std::string big = readfile(SAMPLE_NODELIST);
  big.resize(big.find("\x1a"));
  for (int k = 0; k < 60000; ++k) big += ";S filler comment number " + std::to_string(k * 7919 % 100003) + "\r\n";
  big += "\x1a";
  std::filesystem::create_directories(dir.file("big"));
  std::filesystem::create_directories(dir.file("text"));
  writefile(dir.file("big/tqwnet.355"), big);
  writefile(dir.file("binary.355"), std::string("\x01\x02\0\x03 no text\r\n", 14) + readfile(SAMPLE_NODELIST));
  writefile(dir.file("text/tqwnet.355"), std::string("Zone,1\0,x\r\n", 11) + readfile(SAMPLE_NODELIST));
  writefile(dir.file("tqwnet.a55"), std::string("\x1a\x08tqwnet.355\0\x10\x02\0\0", 18));
  ASSERT_TRUE(sh("zip -q -X -j tqwbig.z55 big/tqwnet.355"));
  {
    // Bytes flipped in the middle of the inner archive's deflated data.
    std::string packed = readfile(dir.file("tqwbig.z55"));
    ASSERT_GT(packed.size(), 100000u);
    for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i) packed[i] = static_cast<char>(packed[i] ^ 0x55);
    writefile(dir.file("tqwbig.z55"), packed);
  }
  struct Case {
    std::string tools, make, source;
    int status;
    std::string line;  // the line before the message
    bool exact;        // else the line starts so, and goes on in its library's words
  };
  const std::vector<Case> cases = {
      {"zip",
       "zip -q -X whole.zip tqwnet.355 && head -c 400 whole.zip > tqwcut.z55 && zip -q -X cut.zip tqwinfo.txt "
       "tqwcut.z55",
       "cut.zip", 8, "tqwcut.z55 is damaged: ", false},
      // Found only as the list is read, after the extract was begun.
      {"zip", "zip -q -X -0 -j late.zip tqwinfo.txt tqwbig.z55", "late.zip", 8, "tqwbig.z55 is damaged: ", false},
      {"zip gzip",
       "gzip -c tqwnet.355 | head -c 600 > tqwnet.355.gz && zip -q -X gzcut.zip tqwinfo.txt tqwnet.355.gz", "gzcut.zip",
       8, "tqwnet.355.gz is damaged: cut short.", true},
      {"zip", "zip -q -X -P secret tqwlock.z55 tqwnet.355 && zip -q -X locked.zip tqwinfo.txt tqwlock.z55",
       "locked.zip", 8, "tqwlock.z55 is encrypted, which SEGRAKER cannot read: unpack it first.", true},
      {"zip 7z", "7z a -bd tqwnet.755 tqwnet.355 && zip -q -X 7zinfo.zip tqwinfo.txt tqwnet.755", "7zinfo.zip", 2,
       "tqwnet.755 is a 7-Zip archive inside another, which SEGRAKER cannot read: unpack it first.", true},
      {"zip", "zip -q -X arcinfo.zip tqwinfo.txt tqwnet.a55", "arcinfo.zip", 2,
       "tqwnet.a55 is an ARC archive, which SEGRAKER cannot read: unpack it first.", true},
      {"zip", "zip -q -X -j nul.zip tqwinfo.txt text/tqwnet.355", "nul.zip", 2, "tqwnet.355 is not a nodelist", true},
      {"", "true", "binary.355", 2, "binary.355 is not a nodelist", true},
      {"zip",
       "zip -q -X d1.z55 tqwnet.355 && zip -q -X d2.z55 d1.z55 && zip -q -X d3.z55 d2.z55 && zip -q -X d4.z55 d3.z55"
       " && zip -q -X d5.z55 d4.z55",
       "d5.z55", 2, "d1.z55 is a ZIP archive inside 4 archives, which SEGRAKER cannot read: unpack it first.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    if (!c.tools.empty() && !tools(c.tools, c.source)) continue;
    ASSERT_TRUE(sh(c.make));
    const std::string text = message(c.status == 8 ? "Problem reading input file" : "Unable to open input file");
    for (bool quiet : {true, false}) {
      writefile(dir.file("x.txt"), "last week's extract\r\n");
      const RunResult r = cut({"-s", c.source}, "x.txt", quiet);
      EXPECT_EQ(r.status, c.status) << r.out;
      const std::size_t at = r.out.find(c.line);
      if (at == std::string::npos) {
        ADD_FAILURE() << "no line \"" << c.line << "\" in: " << r.out;
        continue;
      }
      // Quiet, it is all that is said; else below the banner and any
      // progress line, on a line of its own.
      EXPECT_TRUE(quiet ? at == 0 : at == 0 || r.out[at - 1] == '\n') << r.out;
      const std::string end = r.out.substr(at);
      if (c.exact) {
        EXPECT_EQ(end, c.line + "\n" + text);
      } else {
        EXPECT_TRUE(end.ends_with(".\n" + text) && end.find('\n') == end.size() - text.size() - 1) << end;
      }
      EXPECT_EQ(readfile(dir.file("x.txt")), "last week's extract\r\n");
      EXPECT_EQ(r.err, "");
    }
  }
}

#ifndef _WIN32
TEST_F(Infopacks, APipeIsLookedAtWithoutLosingALine) {
  // The first line is looked at in the reader's buffer, where the scan
  // then takes it: a good list from a pipe gives the file's extract.
  const std::string want = extractof(readfile(SAMPLE_NODELIST), "fifo");
  writefile(dir.file("binary"), std::string("\0\0\0\0 no list\r\n", 14) + readfile(SAMPLE_NODELIST));
  for (const char* from : {"tqwnet.355", "binary"}) {
    SCOPED_TRACE(from);
    unlink(dir.file("x.txt").c_str());
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The writer ends when the run stops reading, by SIGPIPE if need be.
    ASSERT_TRUE(sh(std::string("(cat ") + from + " > fifo &)"));
    const RunResult r = cut({"-s", "fifo"}, "x.txt", true);
    if (std::string(from) == "binary") {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "fifo is not a nodelist\n" + message("Unable to open input file"));
      EXPECT_FALSE(exists(dir.file("x.txt")));
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(readfile(dir.file("x.txt")) == want) << "extract differs from the file's";
    }
    unlink(dir.file("fifo").c_str());
  }
}
#endif

TEST_F(Infopacks, AListAndItsDiffInOneArchive) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  const std::string oldlist = makelist(11, 300, 20, true, true);
  const std::string newlist = editlist(oldlist, 12, 307, 0.1);
  std::filesystem::create_directories(dir.file("in"));
  writefile(dir.file("in/NODELIST.300"), oldlist);
  writefile(dir.file("in/NODEDIFF.307"), makediff(oldlist, newlist));
  writefile(dir.file("NODELIST.300"), oldlist);
  ASSERT_TRUE(sh("cd in && zip -q -X ../LISTDIFF.ZIP NODELIST.300 NODEDIFF.307 && zip -q -X ../DIFFLIST.ZIP NODEDIFF.307 "
                 "NODELIST.300"));
  const std::string before = extractof(oldlist, "NODELIST.300");
  const std::string after = extractof(uptoeof(newlist), "NODELIST.307");
  struct Case {
    std::vector<std::string> args;
    std::string screen;  // the lines between the rights notice and the criteria
    const std::string& extract;
  };
  const std::vector<Case> cases = {
      {{"-s", "DIFFLIST.ZIP"}, "Reading NODELIST.300 from DIFFLIST.ZIP\n", before},
      {{"-s", "NODELIST.300", "-u", "LISTDIFF.ZIP"}, "Applying NODEDIFF.307 from LISTDIFF.ZIP\n", after},
      {{"-s", "LISTDIFF.ZIP", "-u", "LISTDIFF.ZIP"},
       "Reading NODELIST.300 from LISTDIFF.ZIP\nApplying NODEDIFF.307 from LISTDIFF.ZIP\n", after},
      {{"-s", "DIFFLIST.ZIP", "-u", "DIFFLIST.ZIP"},
       "Reading NODELIST.300 from DIFFLIST.ZIP\nApplying NODEDIFF.307 from DIFFLIST.ZIP\n", after},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " -u " + c.args[3] : ""));
    const RunResult r = cut(c.args, "x.txt", false);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(rightsline + c.screen + "Extracting:"), std::string::npos) << r.out;
    EXPECT_TRUE(readfile(dir.file("x.txt")) == c.extract) << "extract differs";
  }
}

#ifndef _WIN32
TEST_F(Infopacks, GzipNeedsNoLibarchive) {
  if (!have("gzip")) GTEST_SKIP() << "gzip is not installed";
  ASSERT_TRUE(sh("gzip -c tqwnet.355 > tqwnet.355.gz && tar -czf tqwnet.tgz tqwnet.355"));
  const RunResult with = cut({"-s", "tqwnet.355.gz"}, "with.txt", false);
  ASSERT_EQ(with.status, 0) << with.out;
  const RunResult r = cut({"-s", "tqwnet.355.gz"}, "x.txt", false, SEGRAKER_NOLIBARCHIVE_BIN);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, with.out);
  EXPECT_NE(r.out.find(rightsline + "Reading tqwnet.355 from tqwnet.355.gz\n"), std::string::npos) << r.out;
  EXPECT_TRUE(readfile(dir.file("x.txt")) == readfile(dir.file("with.txt")));
  // What the gzip file holds may be an archive, which does need it.
  const RunResult t = cut({"-s", "tqwnet.tgz"}, "t.txt", true, SEGRAKER_NOLIBARCHIVE_BIN);
  EXPECT_EQ(t.status, 2);
  EXPECT_EQ(t.out, "tqwnet.tgz is an archive: reading archives needs libarchive (Debian package libarchive13 or "
                   "libarchive13t64).\n" +
                       message("Unable to open input file"));
  EXPECT_FALSE(exists(dir.file("t.txt")));
}
#endif

}  // namespace
