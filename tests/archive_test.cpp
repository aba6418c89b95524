// Archive sources and the newest list, end to end: archives made at test
// time from the sample list by the Debian tools that pack nodelists.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <string>
#include <vector>

#include "runner.h"

namespace {

const std::string rightsline = "Copyright (C) 2026 The SEGRAKER Developers\n";
const std::string criteria[] = {"Z7", "n9:700"};

std::string message(const std::string& text) {
  return "\n     **  " + text + "  **\n\n";
}

bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

class Archives : public ::testing::Test {
 protected:
  void SetUp() override {
    writefile(dir.file("NODELIST.355"), readfile(SAMPLE_NODELIST));
    plain = cut("NODELIST.355", "plain.txt");
    ASSERT_EQ(plain.status, 0) << plain.out;
    plainextract = readfile(dir.file("plain.txt"));
  }

  // Runs cmd in the test's folder; false when it fails.
  bool sh(const std::string& cmd) {
    return std::system(("cd '" + dir.path() + "' && (" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
  }

  RunResult cut(const std::string& source, const std::string& extract, bool quiet = false,
                const std::string& binary = SEGRAKER_BIN) {
    std::vector<std::string> args{"-s", source, "-d", extract};
    if (quiet) args.push_back("-q");
    args.insert(args.end(), std::begin(criteria), std::end(criteria));
    return runsegraker(dir.path(), args, {}, binary);
  }

  // The screen of the plain run with line after the rights notice.
  std::string screenwith(const std::string& line) const {
    std::string s = plain.out;
    return s.insert(s.find(rightsline) + rightsline.size(), line + "\n");
  }

  // The extract of the sample as a plain file by the name of name.
  std::string extractfrom(const std::string& name) {
    EXPECT_TRUE(sh("mkdir -p ref && cp NODELIST.355 'ref/" + name + "'"));
    EXPECT_EQ(cut("ref/" + name, "ref.txt", true).status, 0);
    return readfile(dir.file("ref.txt"));
  }

  TempDir dir;
  RunResult plain;
  std::string plainextract;
};

TEST_F(Archives, EachKindGivesTheExtractOfTheUnpackedList) {
  struct Case {
    std::string tool, make, archive, line;
  };
  const std::vector<Case> cases = {
      {"zip", "zip -q -X NODELIST.Z55 NODELIST.355", "NODELIST.Z55", "Reading NODELIST.355 from NODELIST.Z55"},
      {"zip", "mkdir -p in && cp NODELIST.355 in/ && zip -q -X -0 -r STORED.Z55 in", "STORED.Z55",
       "Reading NODELIST.355 from STORED.Z55"},
      {"7z", "7z a -bd NODELIST.755 NODELIST.355", "NODELIST.755", "Reading NODELIST.355 from NODELIST.755"},
      {"gzip", "gzip -c NODELIST.355 > nodelist.355.gz", "nodelist.355.gz",
       "Reading nodelist.355 from nodelist.355.gz"},
      {"xz", "xz -c NODELIST.355 > NODELIST.355.XZ", "NODELIST.355.XZ", "Reading NODELIST.355 from NODELIST.355.XZ"},
      {"bzip2", "bzip2 -c NODELIST.355 > NODELIST.355.bz2", "NODELIST.355.bz2",
       "Reading NODELIST.355 from NODELIST.355.bz2"},
      {"zstd", "zstd -q -c NODELIST.355 > NODELIST.355.zst", "NODELIST.355.zst",
       "Reading NODELIST.355 from NODELIST.355.zst"},
      {"bsdtar", "bsdtar -c --format 7zip -f BSDTAR.755 NODELIST.355", "BSDTAR.755",
       "Reading NODELIST.355 from BSDTAR.755"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    if (!have(c.tool)) {
      std::printf("skipped %s: %s is not installed\n", c.archive.c_str(), c.tool.c_str());
      continue;
    }
    ASSERT_TRUE(sh(c.make));
    const RunResult r = cut(c.archive, "x.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, screenwith(c.line));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(readfile(dir.file("x.txt")) == plainextract) << "extracts differ";
    const RunResult q = cut(c.archive, "q.txt", true);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "");
    EXPECT_TRUE(readfile(dir.file("q.txt")) == plainextract) << "quiet extracts differ";
    EXPECT_EQ(readfile(dir.file("NODELIST.355")), readfile(SAMPLE_NODELIST));
  }
}

TEST_F(Archives, TheListIsTheFirstDayNamedMemberElseTheOnlyOne) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  writefile(dir.file("README"), "Read me first.\r\n");
  writefile(dir.file("NODELIST.TXT"), "not the list\r\n");
  writefile(dir.file("NODELIST.354"), ";A Yesterday -- Day number 354 : 00000\r\nZone,7,Old_Zone,X,Y,1-1,300\r\n");
  ASSERT_TRUE(sh("mkdir -p lists && cp NODELIST.355 lists/ && cp NODELIST.354 lists/"));
  struct Case {
    std::string make, archive, member, from;
  };
  const std::vector<Case> cases = {
      // A readme and a file not named like a list come before it.
      {"zip -q MULTI.Z55 README NODELIST.TXT lists/NODELIST.355 lists/NODELIST.354", "MULTI.Z55", "NODELIST.355",
       "NODELIST.355"},
      // Of two lists, the first.
      {"zip -q TWO.Z54 lists/NODELIST.354 lists/NODELIST.355", "TWO.Z54", "NODELIST.354", "NODELIST.354"},
      // The only file, whatever its name, also behind a folder entry.
      {"mkdir -p only && cp NODELIST.355 only/nodelist.txt && zip -q -r ONLY.ZIP only", "ONLY.ZIP", "nodelist.txt",
       "NODELIST.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    ASSERT_TRUE(sh(c.make));
    const RunResult r = cut(c.archive, "x.txt");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(rightsline + "Reading " + c.member + " from " + c.archive + "\n"), std::string::npos) << r.out;
    const std::string extract = readfile(dir.file("x.txt"));
    if (c.member == "NODELIST.354") {
      EXPECT_NE(extract.find("\r\nZone,7,Old_Zone,X,Y,1-1,300\r\n"), std::string::npos);
      EXPECT_NE(extract.find(";A Extracted from NODELIST.354\r\n"), std::string::npos);
    } else {
      EXPECT_TRUE(extract == extractfrom(c.from)) << "extract differs from the plain one";
    }
  }
}

TEST_F(Archives, NoListToReadIsStatus2WithTheReason) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  writefile(dir.file("README"), "Read me first.\r\n");
  writefile(dir.file("NOTES"), "More.\r\n");
  writefile(dir.file("keep.txt"), "precious");
  ASSERT_TRUE(sh("zip -q TWO.ZIP README NOTES && mkdir -p empty && zip -q -r DIRS.ZIP empty"));
  struct Case {
    std::string archive, line;
  };
  const std::vector<Case> cases = {
      {"TWO.ZIP", "TWO.ZIP holds several files, and none is named like a nodelist (NAME.123).\n"},
      {"DIRS.ZIP", "DIRS.ZIP is an archive that holds no file.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    for (bool quiet : {false, true}) {
      const RunResult r = cut(c.archive, "x.txt", quiet);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, c.line + message("Unable to open input file"));
      EXPECT_FALSE(exists(dir.file("x.txt")));
      EXPECT_EQ(cut(c.archive, "keep.txt", quiet).status, 2);
      EXPECT_EQ(readfile(dir.file("keep.txt")), "precious");
    }
  }
}

TEST_F(Archives, DamagedArchivesAreStatus8) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  // The sample three times over, so that its deflated data is long enough
  // to be cut in the middle.
  writefile(dir.file("BIG.355"), readfile(SAMPLE_NODELIST) + readfile(SAMPLE_NODELIST) + readfile(SAMPLE_NODELIST));
  ASSERT_TRUE(sh("zip -q -X BIG.Z55 BIG.355 && gzip -c BIG.355 > BIG.355.gz"));
  for (const std::string& whole : {std::string("BIG.Z55"), std::string("BIG.355.gz")}) {
    SCOPED_TRACE(whole);
    const std::string bytes = readfile(dir.file(whole));
    ASSERT_GT(bytes.size(), 1000u);
    std::string flipped = bytes;
    for (std::size_t i = 200; i < 400; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x55);
    for (const std::string& broken : {bytes.substr(0, bytes.size() / 2), flipped}) {
      writefile(dir.file("broken"), broken);
      writefile(dir.file("x.txt"), "last week's extract");
      const RunResult r = cut("broken", "x.txt", true);
      EXPECT_EQ(r.status, 8);
      // The line before the message names the file, in the library's words.
      EXPECT_TRUE(r.out.starts_with("broken is damaged: ")) << r.out;
      EXPECT_TRUE(r.out.ends_with(".\n" + message("Problem reading input file"))) << r.out;
      EXPECT_EQ(r.err, "");
      // The damage shows only while the list is read, after the extract
      // was opened: the old one must come through all the same.
      EXPECT_EQ(readfile(dir.file("x.txt")), "last week's extract");
      for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".x.txt")) << "left behind: " << e.path();
    }
  }
  // Damage found while looking for the list comes before the extract is
  // created, so an existing one stays as it was.
  writefile(dir.file("keep.txt"), "precious");
  writefile(dir.file("header"), readfile(dir.file("BIG.Z55")).substr(0, 20));
  const RunResult r = cut("header", "keep.txt", true);
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.out, "header is damaged: truncated ZIP file header.\n" + message("Problem reading input file"));
  EXPECT_EQ(readfile(dir.file("keep.txt")), "precious");
}

TEST_F(Archives, ArcAndArjAreRefusedWithAdvice) {
  struct Case {
    std::string name, bytes, line;
  };
  const std::vector<Case> cases = {
      {"NODELIST.A55", std::string("\x1a\x08NODELIST.355\0\x10\x02\0\0", 20),
       "NODELIST.A55 is an ARC archive, which SEGRAKER cannot read: unpack it first.\n"},
      {"NODELIST.J55", std::string("\x60\xea\x29\x00\x1e\x07\x01\x0b\x10\x00\x02", 11) + std::string(40, 'x'),
       "NODELIST.J55 is an ARJ archive, which SEGRAKER cannot read: unpack it first.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writefile(dir.file(c.name), c.bytes);
    for (bool quiet : {false, true}) {
      const RunResult r = cut(c.name, "x.txt", quiet);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, c.line + message("Unable to open input file"));
      EXPECT_FALSE(exists(dir.file("x.txt")));
    }
  }
}

TEST_F(Archives, WithoutLibarchiveArchivesAreRefusedAndListsStillRead) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  ASSERT_TRUE(sh("zip -q NODELIST.Z55 NODELIST.355"));
  const RunResult r = cut("NODELIST.Z55", "x.txt", true, SEGRAKER_NOLIBARCHIVE_BIN);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "NODELIST.Z55 is an archive: reading archives needs libarchive (Debian package libarchive13 or "
                       "libarchive13t64).\n" +
                       message("Unable to open input file"));
  EXPECT_FALSE(exists(dir.file("x.txt")));
  // A plain list never asks for the library.
  const RunResult p = cut("NODELIST.355", "p.txt", false, SEGRAKER_NOLIBARCHIVE_BIN);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, plain.out);
  EXPECT_TRUE(readfile(dir.file("p.txt")) == plainextract);
}

TEST_F(Archives, WhatLibarchiveDoesNotTakeIsReadAsAList) {
  // Starts like bzip2 and gzip, but is no such thing.
  for (const std::string& start : {std::string("BZh5"), std::string("\x1f\x8b not gzip")}) {
    SCOPED_TRACE(start);
    writefile(dir.file("odd.355"), start + "\r\n" + readfile(SAMPLE_NODELIST).substr(readfile(SAMPLE_NODELIST).find('\n') + 1));
    const RunResult r = cut("odd.355", "x.txt", true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::string extract = readfile(dir.file("x.txt"));
    const std::string body = plainextract.substr(plainextract.find("\r\n;A \r\n;\r\n"));
    EXPECT_TRUE(extract.ends_with(body)) << extract;
  }
}

TEST_F(Archives, TheArchiveItselfCannotBeTheExtract) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  ASSERT_TRUE(sh("zip -q NODELIST.Z55 NODELIST.355 && ln NODELIST.Z55 hard.lnk"));
  const std::string before = readfile(dir.file("NODELIST.Z55"));
  for (const char* extract : {"NODELIST.Z55", "./hard.lnk"}) {
    const RunResult r = cut("NODELIST.Z55", extract, true);
    EXPECT_EQ(r.status, 3) << extract;
    EXPECT_EQ(readfile(dir.file("NODELIST.Z55")), before);
  }
}

// --- the newest list of a folder -------------------------------------------

class NewestList : public Archives {
 protected:
  void stamp(const std::string& name, long sec) {
    ASSERT_TRUE(sh("touch -d @" + std::to_string(sec) + " " + name));
  }
};

TEST_F(NewestList, TheNewestFileIsReadAndNamed) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  ASSERT_TRUE(sh("mkdir fido && cp NODELIST.355 fido/nodelist.115 && zip -q -j fido/NODELIST.Z29 NODELIST.355"));
  stamp("fido/nodelist.115", 1000000000);
  stamp("fido/NODELIST.Z29", 1000000100);
  struct Case {
    std::string source, line;
  };
  // Names are compared without regard to case.
  for (const char* source : {"fido/NODELIST", "fido/nodelist", "fido/NodeList"}) {
    SCOPED_TRACE(source);
    const RunResult r = cut(source, "x.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, screenwith("Reading NODELIST.355 from NODELIST.Z29"));
    EXPECT_TRUE(readfile(dir.file("x.txt")) == plainextract);
  }
  stamp("fido/nodelist.115", 1000000200);
  const RunResult r = cut("fido/NODELIST", "x.txt");
  EXPECT_EQ(r.status, 0);
  // The info block names nodelist.115, which changes the CRC on the screen.
  ASSERT_TRUE(sh("cp fido/nodelist.115 NODELIST.115"));
  std::string want = cut("NODELIST.115", "ref.txt").out;
  EXPECT_EQ(r.out, want.insert(want.find(rightsline) + rightsline.size(), "Reading nodelist.115\n"));
  EXPECT_TRUE(readfile(dir.file("x.txt")) == extractfrom("NODELIST.115"));
  const RunResult q = cut("fido/NODELIST", "q.txt", true);
  EXPECT_EQ(q.out, "");
  EXPECT_TRUE(readfile(dir.file("q.txt")) == extractfrom("NODELIST.115"));
}

TEST_F(NewestList, NothingOfThatNameIsStatus2) {
  ASSERT_TRUE(sh("mkdir fido && cp NODELIST.355 fido/NODELIST.TXT && cp NODELIST.355 fido/OTHER.122"));
  writefile(dir.file("keep.txt"), "precious");
  for (const char* source : {"fido/NODELIST", "nofolder/NODELIST", "fido/NODELIST.122", "NODELIS"}) {
    SCOPED_TRACE(source);
    const RunResult r = cut(source, "keep.txt");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, message("Unable to open input file"));
    EXPECT_EQ(readfile(dir.file("keep.txt")), "precious");
  }
}

}  // namespace
