// Updates on its own: the chain of nodediffs that a base name plans in a
// folder of small made-up lists and diffs, what it applies, passes over
// and refuses, and the list it then gives, without a run around it.
#include "read/updates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diffmodel.h"
#include "runner.h"

namespace {

std::string contents(Reader& in) {
  return readall(in);
}

class PlanningTheDiffs : public ::testing::Test {
 protected:
  void SetUp() override {
    lists[0] = makelist(7, 300, 12, true);
    lists[1] = editlist(lists[0], 71, 307, 0.1);
    lists[2] = editlist(lists[1], 72, 314, 0.1);
    lists[3] = editlist(lists[2], 73, 321, 0.1);
    older = makelist(6, 293, 12, true);
    writefile(dir.file("NODELIST.300"), lists[0]);
  }

  // The diff from list a to list b under name, its file time at.
  void diff(const std::string& name, const std::string& a, const std::string& b, long long at) {
    writefile(dir.file(name), makediff(a, b));
    setmodified(dir.file(name), at, 0);
  }

  TempDir dir;
  std::string lists[4], older;
};

TEST_F(PlanningTheDiffs, PlansTheDiffsThatReachTheNewestList) {
  struct Case {
    const char* what;
    std::vector<std::string> diffs;  // of the names below, written before the run
    std::string u;                   // -u
    Status status;
    std::vector<std::string> screen;
    std::string listname;
    int reached;         // the index in lists of the list it gives
    std::size_t inputs;  // the diffs it knows of, applied or not
  };
  const Case cases[] = {
      {"a chain of three, whatever the order of the files", {"NODEDIFF.321", "NODEDIFF.307", "NODEDIFF.314"},
       "NODEDIFF", Status::ok, {"Applying NODEDIFF.307", "Applying NODEDIFF.314", "Applying NODEDIFF.321"},
       "NODELIST.321", 3, 3},
      {"one diff named", {"NODEDIFF.307", "NODEDIFF.314"}, "NODEDIFF.307", Status::ok, {"Applying NODEDIFF.307"},
       "NODELIST.307", 1, 1},
      {"a diff for an older list is passed over", {"NODEDIFF.286", "NODEDIFF.307"}, "NODEDIFF", Status::ok,
       {"Applying NODEDIFF.307"}, "NODELIST.307", 1, 2},
      {"only diffs for older lists", {"NODEDIFF.286"}, "NODEDIFF", Status::ok, {"No nodediff follows NODELIST.300"},
       "NODELIST.300", 0, 1},
      {"a gap: the diff after next, and nothing that reaches it", {"NODEDIFF.314"}, "NODEDIFF",
       Status::diffnotfollow, {}, "", 0, 0},
      {"a named diff for another list", {"NODEDIFF.314"}, "NODEDIFF.314", Status::diffnotfollow, {}, "", 0, 0},
      {"a list's file name that is not there", {}, "NODEDIFF.Z07", Status::input, {}, "", 0, 0},
  };
  const std::string names[] = {"NODEDIFF.286", "NODEDIFF.307", "NODEDIFF.314", "NODEDIFF.321"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : names) std::filesystem::remove(fspath(dir.file(name)));
    for (const std::string& name : c.diffs) {
      if (name == "NODEDIFF.286") diff(name, older, editlist(older, 61, 300, 0.1), 1200000000);
      if (name == "NODEDIFF.307") diff(name, lists[0], lists[1], 1100000000);
      if (name == "NODEDIFF.314") diff(name, lists[1], lists[2], 1000000000);
      if (name == "NODEDIFF.321") diff(name, lists[2], lists[3], 1300000000);
    }
    Source source;
    ASSERT_EQ(opensource(dir.file("NODELIST.300"), "", source, Use::stage), Status::ok);
    Updates updates;
    const Status s = updates.open(dir.file(c.u), source);
    ASSERT_EQ(s, c.status) << updates.why();
    if (s != Status::ok) {
      EXPECT_NE(updates.why(), "") << "a refusal says which file and why";
      continue;
    }
    // As the screen says it: each diff applied, or that none follows.
    std::vector<std::string> screen;
    for (const std::string& diff : updates.applied()) screen.push_back("Applying " + diff);
    if (!updates.nonefollows().empty()) screen.push_back("No nodediff follows " + updates.nonefollows());
    EXPECT_EQ(screen, c.screen);
    EXPECT_EQ(updates.listname(), c.listname);
    EXPECT_EQ(updates.inputs().size(), c.inputs) << "every diff found, applied or not";
    EXPECT_EQ(updates.last() != nullptr, c.reached > 0);
    const std::string got = contents(updates.reader());
    EXPECT_TRUE(uptoeof(got) == uptoeof(lists[c.reached])) << got.substr(0, 200);
  }
}

}  // namespace
