// The plan and Updates on their own: the chain of nodediffs a base name
// finds in a folder of small made-up lists and diffs, what it applies,
// passes over and refuses, and the list it then gives, without a run
// around it; and a chain longer than a round, applied through the lists
// kept between rounds.
#include "read/updates.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "diffmodel.h"
#include "read/plan.h"
#include "runner.h"

namespace {

std::string contents(Reader& in) {
  return readall(in);
}

// What a run does before its scan: the plan, the list it chooses opened,
// the diffs it chooses applied.
struct Brought {
  Plan plan;
  Source source;
  Updates updates;
  Status status = Status::ok;
  std::string why;
};

void bringup(const std::string& list, const std::string& u, Brought& b) {
  b.status = makeplan(list, true, u, "", ListDate{}, b.plan);
  b.why = b.plan.why;
  if (b.status != Status::ok) return;
  b.status = openfile(b.plan.list, b.source, Want::list, Use::stage);
  if (b.status != Status::ok) return;
  b.status = b.updates.open(b.plan.diffs, b.source);
  b.why = b.updates.why();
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
    std::vector<std::string> applied;
    std::string listname;
    int reached;         // the index in lists of the list it gives
    std::size_t inputs;  // the diffs it knows of, applied or not
  };
  const Case cases[] = {
      {"a chain of three, whatever the order of the files", {"NODEDIFF.321", "NODEDIFF.307", "NODEDIFF.314"},
       "NODEDIFF", Status::ok, {"NODEDIFF.307", "NODEDIFF.314", "NODEDIFF.321"}, "NODELIST.321", 3, 3},
      {"the same chain from the folder", {"NODEDIFF.321", "NODEDIFF.307", "NODEDIFF.314"}, "", Status::ok,
       {"NODEDIFF.307", "NODEDIFF.314", "NODEDIFF.321"}, "NODELIST.321", 3, 3},
      {"one diff named", {"NODEDIFF.307", "NODEDIFF.314"}, "NODEDIFF.307", Status::ok, {"NODEDIFF.307"},
       "NODELIST.307", 1, 1},
      {"a diff for an older list is passed over", {"NODEDIFF.286", "NODEDIFF.307"}, "NODEDIFF", Status::ok,
       {"NODEDIFF.307"}, "NODELIST.307", 1, 2},
      {"only diffs for older lists", {"NODEDIFF.286"}, "NODEDIFF", Status::ok, {}, "NODELIST.300", 0, 1},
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
    Brought b;
    bringup(dir.file("NODELIST.300"), c.u.empty() ? dir.path() : dir.file(c.u), b);
    ASSERT_EQ(b.status, c.status) << b.why;
    if (b.status != Status::ok) {
      EXPECT_NE(b.why, "") << "a refusal says which file and why";
      continue;
    }
    EXPECT_EQ(b.updates.applied(), c.applied);
    EXPECT_EQ(b.updates.listname(), c.listname);
    EXPECT_EQ(b.plan.inputs.size(), c.inputs) << "every diff found, applied or not";
    EXPECT_EQ(b.updates.last() != nullptr, c.reached > 0);
    const std::string got = contents(b.updates.reader());
    EXPECT_TRUE(uptoeof(got) == uptoeof(lists[c.reached])) << got.substr(0, 200);
  }
}

TEST(LongChains, AChainOfManyRoundsGivesTheListOfTheLastDiff) {
  // Three rounds and a part, and one diff more than a round: the lists
  // between the rounds are kept in temporary files, and every stage of
  // every round has its list's CRC checked.
  for (const std::size_t length : {Updates::round + 1, 3 * Updates::round + 5}) {
    SCOPED_TRACE(length);
    TempDir dir;
    std::string list = makelist(11, 1, 8, true);
    writefile(dir.file("NODELIST.001"), list);
    std::vector<std::string> paths;
    for (std::size_t k = 1; k <= length; ++k) {
      const std::string next = editlist(list, static_cast<std::uint32_t>(100 + k), static_cast<int>(1 + k), 0.2);
      char name[32];
      std::snprintf(name, sizeof name, "NODEDIFF.%03zu", 1 + k);
      writefile(dir.file(name), makediff(list, next));
      paths.push_back(dir.file(name));
      list = next;
    }
    Source source;
    ASSERT_EQ(openfile(dir.file("NODELIST.001"), source, Want::list, Use::stage), Status::ok);
    Updates updates;
    ASSERT_EQ(updates.open(paths, source), Status::ok) << updates.why();
    EXPECT_EQ(updates.applied().size(), length);
    EXPECT_TRUE(updates.sourceended()) << "the 0x1A of the list read is known past the rounds";
    const std::string got = contents(updates.reader());
    EXPECT_TRUE(uptoeof(got) == uptoeof(list)) << got.substr(0, 200);
  }
}

TEST(LongChains, ADamagedDiffInAnEarlyRoundSaysWhich) {
  TempDir dir;
  std::string list = makelist(12, 1, 8, true);
  writefile(dir.file("NODELIST.001"), list);
  std::vector<std::string> paths;
  for (std::size_t k = 1; k <= Updates::round + 2; ++k) {
    const std::string next = editlist(list, static_cast<std::uint32_t>(200 + k), static_cast<int>(1 + k), 0.2);
    std::string d = makediff(list, next);
    // The third diff loses its last line: its list's CRC cannot hold.
    if (k == 3) d = d.substr(0, d.rfind('\n', d.size() - 2) + 1);
    char name[32];
    std::snprintf(name, sizeof name, "NODEDIFF.%03zu", 1 + k);
    writefile(dir.file(name), d);
    paths.push_back(dir.file(name));
    list = next;
  }
  Source source;
  ASSERT_EQ(openfile(dir.file("NODELIST.001"), source, Want::list, Use::stage), Status::ok);
  Updates updates;
  EXPECT_EQ(updates.open(paths, source), Status::diffdamaged);
  EXPECT_NE(updates.why().find("NODEDIFF.004"), std::string::npos) << updates.why();
}

}  // namespace
