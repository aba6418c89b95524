// The setting of the whole-run tests of archives, outputs and the newest
// list: a folder of the test's own holding the sample as NODELIST.355, and
// what plain runs cut from it, to hold other runs against.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "runner.h"
#include "texts.h"

class SampleFolder : public ::testing::Test {
 protected:
  // The criteria of the plain cut: a zone and a net of another zone.
  static constexpr const char* criteria[] = {"Z7", "n9:700"};

  void SetUp() override { writefile(dir.file("NODELIST.355"), readfile(SAMPLE_NODELIST)); }

  // Runs cmd in the test's folder; false when it fails.
  bool sh(const std::string& cmd) {
    return std::system(("cd '" + dir.path() + "' && (" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
  }

  // Cuts the criteria out of source into extract.
  RunResult cut(const std::string& source, const std::string& extract, bool quiet = false,
                const std::string& binary = SEGRAKER_BIN) {
    std::vector<std::string> args{"-s", source, "-d", extract};
    if (quiet) args.push_back("-q");
    args.insert(args.end(), std::begin(criteria), std::end(criteria));
    return runsegraker(dir.path(), args, {}, binary);
  }

  // Sets plain and plainextract: the sample cut as a plain file.
  void cutplain() {
    plain = cut("NODELIST.355", "plain.txt");
    ASSERT_EQ(plain.status, 0) << plain.out;
    plainextract = readfile(dir.file("plain.txt"));
  }

  // Sets good: the sample's N700 alone, cut as a plain file.
  void cutgood() {
    const RunResult r = runsegraker(dir.path(), {"-q", "-s", "NODELIST.355", "-d", "good.txt", "N700"});
    ASSERT_EQ(r.status, 0) << r.out;
    good = readfile(dir.file("good.txt"));
    std::remove(dir.file("good.txt").c_str());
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
  std::string good;  // the extract of N700 from the sample
};
