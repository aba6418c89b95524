// Archive sources, end to end: archives made at test time from the sample
// list by the Debian tools that pack nodelists, damaged ones, encrypted
// ones, and filters that libarchive would run as programs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <string>
#include <vector>

#include "runner.h"
#include "samplefolder.h"
#include "texts.h"

namespace {

class Archives : public SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    cutplain();
  }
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

// --- the sample packed by each tool, beside its plain extract -------------

const std::string oldextract = "last week's good extract\r\n";

class ArchivedSample : public SampleFolder {
 protected:
  void SetUp() override {
    SampleFolder::SetUp();
    cutgood();
  }
};

TEST_F(ArchivedSample, ADamagedGzipIsStatus8) {
  // libarchive reads gzip without checking its CRC-32: a changed bit gave
  // a changed node line under a good segment CRC.
  if (!have("gzip")) GTEST_SKIP() << "gzip is not installed";
  ASSERT_TRUE(sh("gzip -c NODELIST.355 > NODELIST.Z55"));
  std::string packed = readfile(dir.file("NODELIST.Z55"));
  packed[packed.size() / 2] = static_cast<char>(packed[packed.size() / 2] ^ 0x10);
  writefile(dir.file("NODELIST.Z55"), packed);
  writefile(dir.file("seg.txt"), oldextract);
  const RunResult r = runsegraker(dir.path(), {"-q", "-s", "NODELIST.Z55", "-d", "seg.txt", "N700"});
  EXPECT_EQ(r.status, 8);
  EXPECT_TRUE(r.out.starts_with("NODELIST.Z55 is damaged: ")) << r.out;
  EXPECT_TRUE(r.out.ends_with(".\n" + message("Problem reading input file"))) << r.out;
  EXPECT_EQ(readfile(dir.file("seg.txt")), oldextract);
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"NODELIST.355", "NODELIST.Z55", "seg.txt"}));
  // Cut short, or with something after its end, it is damaged too; padded
  // with NUL bytes, or in two members (its two halves), it is read.
  ASSERT_TRUE(sh("mkdir short tail padded two && gzip -c NODELIST.355 > one.gz"
                 " && head -c 300 one.gz > short/NODELIST.355.gz && (cat one.gz; echo x) > tail/NODELIST.355.gz"
                 " && (cat one.gz; head -c 512 /dev/zero) > padded/NODELIST.355.gz"
                 " && head -c 1000 NODELIST.355 | gzip -c > two/NODELIST.355.gz"
                 " && tail -c +1001 NODELIST.355 | gzip -c >> two/NODELIST.355.gz"));
  for (const char* name : {"short/NODELIST.355.gz", "tail/NODELIST.355.gz"})
    EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", name, "-d", "seg.txt", "N700"}).status, 8) << name;
  for (const char* name : {"padded/NODELIST.355.gz", "two/NODELIST.355.gz"}) {
    EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", name, "-d", "seg.txt", "N700"}).status, 0) << name;
    EXPECT_TRUE(readfile(dir.file("seg.txt")) == good) << name;
  }
}

TEST_F(ArchivedSample, EveryFormatLibarchiveReadsIsReadThroughIt) {
  // These were taken for text: a garbage extract with status 0, a tar
  // even passing -c with its header's NUL bytes in line 1.
  struct Case {
    std::string tool, make, source, line;
  };
  const std::vector<Case> cases = {
      {"tar", "tar -cf NODELIST.T55 NODELIST.355", "NODELIST.T55", "Reading NODELIST.355 from NODELIST.T55"},
      {"tar", "tar -czf nodelist.tgz NODELIST.355", "nodelist.tgz", "Reading NODELIST.355 from nodelist.tgz"},
      {"bsdtar", "bsdtar -c --format raw -Z -f NODELIST.355.Z NODELIST.355", "NODELIST.355.Z",
       "Reading NODELIST.355 from NODELIST.355.Z"},
      {"bsdtar", "bsdtar -c --format raw --lzip -f NODELIST.355.lz NODELIST.355", "NODELIST.355.lz",
       "Reading NODELIST.355 from NODELIST.355.lz"},
      {"bsdtar", "bsdtar -c --format raw --lz4 -f NODELIST.355.lz4 NODELIST.355", "NODELIST.355.lz4",
       "Reading NODELIST.355 from NODELIST.355.lz4"},
      {"bsdtar", "bsdtar -c --format raw --lzma -f NODELIST.355.lzma NODELIST.355", "NODELIST.355.lzma",
       "Reading NODELIST.355 from NODELIST.355.lzma"},
      {"bsdtar", "bsdtar -c --format cpio -f NODELIST.C55 NODELIST.355", "NODELIST.C55",
       "Reading NODELIST.355 from NODELIST.C55"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    if (!have(c.tool)) {
      std::printf("skipped %s: %s is not installed\n", c.source.c_str(), c.tool.c_str());
      continue;
    }
    ASSERT_TRUE(sh(c.make));
    const RunResult r = runsegraker(dir.path(), {"-c", "-s", c.source, "-d", "seg.txt", "N700"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n" + c.line + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(readfile(dir.file("seg.txt")) == good);
  }
}

TEST_F(ArchivedSample, AnEncryptedArchiveSaysSoAndIsStatus8) {
  struct Case {
    std::string tool, make, source;
  };
  const std::vector<Case> cases = {
      {"zip", "zip -q -P secret NODELIST.Z55 NODELIST.355", "NODELIST.Z55"},
      {"7z", "7z a -bd -psecret NODELIST.755 NODELIST.355", "NODELIST.755"},
      {"7z", "7z a -bd -psecret -mhe=on HEADERS.755 NODELIST.355", "HEADERS.755"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    if (!have(c.tool)) continue;
    ASSERT_TRUE(sh(c.make));
    writefile(dir.file("seg.txt"), oldextract);
    const RunResult r = runsegraker(dir.path(), {"-q", "-s", c.source, "-d", "seg.txt", "N700"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.out, c.source + " is encrypted, which SEGRAKER cannot read: unpack it first.\n" +
                         message("Problem reading input file"));
    EXPECT_EQ(readfile(dir.file("seg.txt")), oldextract);
  }
}

TEST_F(ArchivedSample, AFilterLibarchiveRunsAsAProgramIsNotRun) {
  // Debian's libarchive reads lzop by starting the lzop program: a source
  // file does not start programs. A libarchive that has it built in reads it.
  if (!have("lzop")) GTEST_SKIP() << "lzop is not installed";
  ASSERT_TRUE(sh("lzop -c NODELIST.355 > NODELIST.355.lzo"));
  const RunResult r = runsegraker(dir.path(), {"-q", "-s", "NODELIST.355.lzo", "-d", "seg.txt", "N700"});
  if (r.status == 0) {
    EXPECT_TRUE(readfile(dir.file("seg.txt")) == good);
  } else {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "NODELIST.355.lzo is an lzop file, which SEGRAKER cannot read: unpack it first.\n" +
                         message("Unable to open input file"));
  }
}

}  // namespace
