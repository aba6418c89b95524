// The list that -w keeps: the hub's bytes (every line end one CR LF, the
// end-of-file byte at the end when the list had one), however the list
// comes in pieces; and end to end, where it is written, where it is not,
// and what the screen says when it cannot be.
#include "write/keptlist.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diffmodel.h"
#include "lineends.h"
#include "runner.h"
#include "texts.h"

namespace {

std::string kept(const std::string& text, const std::vector<std::size_t>& cuts, bool eof = false) {
  return sunk([&](Sink& out) {
    KeptList list(out);
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
      ASSERT_TRUE(list.take(std::string_view(text).substr(at, cut - at)));
      at = cut;
    }
    ASSERT_TRUE(list.take(std::string_view(text).substr(at)));
    ASSERT_TRUE(list.finish(eof));
  });
}

TEST(KeptList, WritesTheHubsBytesWhereverThePiecesEnd) {
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"CR LF lines and the end byte", ";A x : 00000\r\nZone,1,a\r\n\x1A", ";A x : 00000\r\nZone,1,a\r\n\x1A"},
      {"LF lines", ";A x\n,1,a\n\n,2,b\n", ";A x\r\n,1,a\r\n\r\n,2,b\r\n"},
      {"CR runs before the line feed", "a\r\r\nb\r\n", "a\r\nb\r\n"},
      {"a CR inside a line is data", "a\rb\r\n", "a\rb\r\n"},
      {"a last line without its line feed", "a\r\nb\r", "a\r\nb\r"},
      {"nothing after the end line", "a\r\n\x1A\r\nZone,9\r\n", "a\r\n\x1A"},
      {"an end byte inside a line is data", "a\x1A\r\n", "a\x1A\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hublist(c.text), c.want) << c.what << ": the model";
    EXPECT_EQ(kept(c.text, {}), c.want) << c.what;
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut)
      EXPECT_EQ(kept(c.text, {cut}), c.want) << c.what << ", cut at " << cut;
  }
}

TEST(KeptList, AgreesWithThePlainRuleOnRandomTextAndPieces) {
  std::mt19937 rng(27);
  const char alphabet[] = {'a', ',', '\r', '\r', '\n', '\n', '\x1A'};
  for (int round = 0; round < 400; ++round) {
    std::string text(rng() % 200, '\0');
    for (char& c : text) c = alphabet[rng() % sizeof alphabet];
    // Mostly CR LF lines, as lists have, where the fast path runs.
    if (round % 2) text = hublist(std::string(rng() % 3000, ','), false) + text;
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < text.size(); at += 1 + rng() % 40) cuts.push_back(at);
    const bool eof = rng() % 4 == 0;
    EXPECT_EQ(kept(text, cuts, eof), hublist(text, eof)) << "round " << round;
  }
}

// Where the first line that starts with 0x1A begins, and whether every line
// feed before it ends its line in one CR LF, found plainly.
ListSpan plainspan(const std::string& text) {
  std::size_t stop = text.size();
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\x1A' && (i == 0 || text[i - 1] == '\n')) {
      stop = i;
      break;
    }
  bool verbatim = true;
  for (std::size_t i = 0; i < stop; ++i)
    if (text[i] == '\n' && !(i >= 1 && text[i - 1] == '\r' && (i < 2 || text[i - 2] != '\r'))) verbatim = false;
  return {stop, verbatim};
}

TEST(KeptList, OnePassFindsEveryBadEndAndEndLineWhereverItLies) {
  // Every fault the one pass must see, at every place around its blocks of
  // 64 bytes, in a list of CR LF lines that is otherwise plain.
  std::string plain;
  while (plain.size() < 400) plain += ",1,Some_Node,Place,Sysop,1-1-1,300\r\n";
  const std::string faults[] = {"\n", "\r\r\n", "\r", "\x1A", "x\x1A"};
  for (const std::string& fault : faults)
    for (std::size_t at = 0; at + fault.size() <= 300; ++at) {
      std::string text = plain;
      text.replace(at, fault.size(), fault);
      const ListSpan want = plainspan(text), got = listspan(text.data(), text.size(), 0x1A);
      EXPECT_EQ(got.stop, want.stop) << "fault " << at;
      EXPECT_EQ(got.verbatim, want.verbatim) << "fault " << at;
    }
  const ListSpan all = listspan(plain.data(), plain.size(), 0x1A);
  EXPECT_EQ(all.stop, plain.size());
  EXPECT_TRUE(all.verbatim);
}

TEST(KeptList, TheEndByteOfTheListItCameFromIsAddedOnce) {
  EXPECT_EQ(kept("a\r\n", {}, true), "a\r\n\x1A");
  EXPECT_EQ(kept("a\r\n\x1A", {}, true), "a\r\n\x1A");
  EXPECT_EQ(kept("", {}, false), "");
}

#ifndef _WIN32
// A week of -w end to end: the list kept is the hub's, the source left
// alone when nothing changes it, and no file is written over that the run
// reads or that a failed run would leave half written.
class KeepingTheList : public ::testing::Test {
 protected:
  void SetUp() override {
    // Distributed with CR LF ends and a 0x1A; next week's list, as the
    // hub publishes it, and a diff with LF ends between the two.
    oldlist = hublist(makelist(5, 300, 20, true, true));
    newlist = hublist(editlist(oldlist, 51, 307, 0.1));
    std::string lf = makediff(oldlist, newlist);
    for (std::size_t at = 0; (at = lf.find("\r\n", at)) != std::string::npos;) lf.erase(at, 1);
    diff = lf;
    writefile(dir.file("NODELIST.300"), oldlist);
    writefile(dir.file("NODEDIFF.307"), diff);
    std::filesystem::create_directory(dir.file("nl"));
  }

  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "-q");
    args.insert(args.end(), {"-d", "seg.txt", "Z1"});
    return runsegraker(dir.path(), args);
  }

  TempDir dir;
  std::string oldlist, newlist, diff;
};

TEST_F(KeepingTheList, IsTheHubsListByteForByte) {
  ASSERT_NE(diff.find('\n'), std::string::npos);
  const RunResult r = run({"-s", "NODELIST.300", "-u", "NODEDIFF.307", "-w", "nl/"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(readfile(dir.file("nl/NODELIST.307")) == newlist) << "CR LF ends and the 0x1A, as the hub has it";
  // Without -u, a list with LF ends is kept as the hub's too.
  std::string lfcopy = oldlist;
  for (std::size_t at = 0; (at = lfcopy.find("\r\n", at)) != std::string::npos;) lfcopy.erase(at, 1);
  writefile(dir.file("lf.300"), lfcopy);
  ASSERT_EQ(run({"-s", "lf.300", "-w", "nl/NODELIST.300"}).status, 0);
  EXPECT_TRUE(readfile(dir.file("nl/NODELIST.300")) == oldlist);
}

TEST_F(KeepingTheList, TheSourceIsNotRewrittenWhenNothingChangesIt) {
  // Named by another spelling of its path, through a link, or as its
  // folder: the list is current, so its file and its time stay.
  std::filesystem::create_symlink("NODELIST.300", dir.file("link.300"));
  setmodified(dir.file("NODELIST.300"), 1000000000, 0);
  for (const char* w : {"NODELIST.300", "./NODELIST.300", "link.300", "."}) {
    SCOPED_TRACE(w);
    const RunResult r = run({"-s", "NODELIST.300", "-u", "NOSUCHDIFF", "-w", w});
    EXPECT_EQ(r.status, 0) << r.out;
    FileInfo info;
    ASSERT_TRUE(pathinfo(dir.file("NODELIST.300"), info));
    EXPECT_EQ(info.modified.tv_sec, 1000000000) << "not written";
    EXPECT_EQ(readfile(dir.file("NODELIST.300")), oldlist);
  }
  // Read-only, in a folder the run may write: no diff, nothing to do,
  // status 0 (3 before, on every run).
  std::filesystem::permissions(fspath(dir.file("NODELIST.300")), std::filesystem::perms::owner_read);
  EXPECT_EQ(run({"-s", "NODELIST.300", "-w", "NODELIST.300"}).status, 0);
}

TEST_F(KeepingTheList, IsNeverWrittenInPlaceNorOverAnInput) {
  const std::string keptbefore = "last week's kept list\r\n", extractbefore = "last week's extract\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string screen;
  };
  const Case cases[] = {
      {"-w naming a folder that is not there",
       {"-s", "NODELIST.300", "-u", "NODEDIFF.307", "-w", "missing/"},
       "Cannot write the list to missing/NODELIST.307: no new file can be made in missing/ (No such file or "
       "directory), and the list is never written in place.\n"},
      {"-w naming the diff", {"-s", "NODELIST.300", "-u", "NODEDIFF.307", "-w", "NODEDIFF.307"},
       "NODEDIFF.307 is a nodediff that this run reads: it is never written over.\n"},
      {"-d naming the diff", {"-s", "NODELIST.300", "-u", "NODEDIFF.307", "-d", "NODEDIFF.307"},
       "NODEDIFF.307 is a nodediff that this run reads: it is never written over.\n"},
      {"-w naming a diff found by base name, through a link",
       {"-s", "NODELIST.300", "-u", "NODEDIFF", "-w", "difflink"},
       "difflink is a nodediff that this run reads: it is never written over.\n"},
  };
  std::filesystem::create_symlink("NODEDIFF.307", dir.file("difflink"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(dir.file("seg.txt"), extractbefore);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-q");
    if (std::find(args.begin(), args.end(), "-d") == args.end()) args.insert(args.end(), {"-d", "seg.txt"});
    args.push_back("Z1");
    const RunResult r = runsegraker(dir.path(), args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, c.screen + message("Unable to open output file"));
    EXPECT_EQ(readfile(dir.file("NODEDIFF.307")), diff);
    EXPECT_EQ(readfile(dir.file("seg.txt")), extractbefore);
    EXPECT_EQ(listing(dir.path()),
              (std::vector<std::string>{"NODEDIFF.307", "NODELIST.300", "difflink", "nl", "seg.txt"}));
  }
  // A folder where no new file can be made, as nobody (root could make
  // one anywhere), who owns the kept list there but not its folder: the
  // list is never truncated and rewritten, which a failed run left half
  // written. nobody may not reach the build's folder: a copy of the
  // program beside the files is run.
  writefile(dir.file("nl/NODELIST.307"), keptbefore);
  std::filesystem::create_directory(dir.file("out"));
  const std::string program = dir.file("segraker");
  copyfile(SEGRAKER_BIN, program);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.file("nl/NODELIST.307").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("out").c_str(), 0777), 0);
  }
  ASSERT_EQ(chmod(dir.file("nl").c_str(), 0555), 0);
  const RunResult r = runsegrakerwith(
      dir.path(), {"-q", "-s", "NODELIST.300", "-u", "NODEDIFF.307", "-w", "nl/", "-d", "out/seg.txt", "Z1"},
      becomenobody, program);
  chmod(dir.file("nl").c_str(), 0755);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "Cannot write the list to nl/NODELIST.307: no new file can be made in nl/ (Permission denied), and the "
            "list is never written in place.\n" +
                message("Unable to open output file"));
  EXPECT_EQ(readfile(dir.file("nl/NODELIST.307")), keptbefore);
  EXPECT_EQ(listing(dir.file("nl")), std::vector<std::string>{"NODELIST.307"});
  EXPECT_EQ(listing(dir.file("out")), std::vector<std::string>{});
}

// The calls that a preloaded library saw, in order, each temporary name's
// six unique letters as XXXXXX.
std::vector<std::string> synclog(const std::string& path) {
  std::vector<std::string> calls;
  for (const std::string& line : splitlines(exists(path) ? readfile(path) : std::string())) {
    std::string call, word;
    std::istringstream words(line);
    while (words >> word) {
      if (word.size() > 8 && word[0] == '.' && word[word.size() - 7] == '.') word.replace(word.size() - 6, 6, "XXXXXX");
      call += (call.empty() ? "" : " ") + word;
    }
    calls.push_back(call);
  }
  return calls;
}

TEST_F(KeepingTheList, IsOnTheDiskBeforeItTakesItsName) {
  // The kept list may replace the only copy of the list: its bytes are
  // synced before the rename and its folder after, lest a crash leave its
  // name on an empty file. The extract, which can be cut again, is not
  // waited for, but is published only once the list is on the disk: a list
  // that cannot be synced is a list not written, the old one stays, the
  // old extract too, and the run ends as a failed close does.
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  if (const char* old = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + old;
  const std::string log = dir.file("sync.log");
  const std::string keptbefore = "last week's kept list\r\n";
  struct Case {
    const char* what;
    const char* w;     // -w
    const char* kept;  // the kept list's name, in folder
    const char* folder;
  };
  const Case cases[] = {
      {"into a folder", "nl/", "NODELIST.307", "nl"},
      {"over the source", "NODELIST.300", "NODELIST.300", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(dir.file("NODELIST.300"), oldlist);
    const std::string keptpath = dir.file(std::string(c.folder) + "/" + c.kept);
    const std::string folder = std::filesystem::canonical(fspath(dir.file(c.folder))).string();
    for (const bool fail : {false, true}) {
      SCOPED_TRACE(fail ? "fsync fails" : "fsync succeeds");
      if (fail) writefile(keptpath, c.folder == std::string("nl") ? keptbefore : oldlist);
      const std::string extractbefore = "last week's extract\r\n";
      writefile(dir.file("seg.txt"), extractbefore);
      unlink(log.c_str());
      const RunResult r =
          runsegraker(dir.path(), {"-q", "-s", "NODELIST.300", "-u", "NODEDIFF.307", "-w", c.w, "-d", "seg.txt", "Z1"},
                      {preload(SYNCLOG_LIB), "SEGRAKER_TEST_SYNC_LOG=" + log,
                       std::string("SEGRAKER_TEST_SYNC_FAIL=") + (fail ? "1" : "0"), asan});
      const std::string tmp = std::string(".") + c.kept + ".XXXXXX";
      if (!fail) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(readfile(keptpath) == newlist);
        // Both renames together, the kept list first.
        EXPECT_EQ(synclog(log), (std::vector<std::string>{"fsync file " + tmp, "rename " + tmp + " " + c.kept,
                                                          "rename .seg.txt.XXXXXX seg.txt", "fsync folder " + folder}));
      } else {
        EXPECT_EQ(r.status, 6);
        EXPECT_EQ(r.out, "Cannot sync " + std::string(c.folder == std::string("nl") ? "nl/" : "") + c.kept +
                             ": Input/output error.\n" + message("Problem closing output file"));
        EXPECT_TRUE(readfile(keptpath) == (c.folder == std::string("nl") ? keptbefore : oldlist)) << "the old list stays";
        const std::vector<std::string> calls = synclog(log);
        EXPECT_TRUE(std::find(calls.begin(), calls.end(), "fsync file " + tmp) != calls.end());
        EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [&](const std::string& call) {
          return call.starts_with("rename " + tmp);
        })) << "a list that was not synced is never renamed";
        EXPECT_EQ(readfile(dir.file("seg.txt")), extractbefore) << "nor is the extract cut with it";
      }
      for (const std::string& name : listing(dir.file(c.folder)))
        EXPECT_FALSE(name.starts_with(".")) << name << " was left behind";
    }
  }
}
#endif

}  // namespace
