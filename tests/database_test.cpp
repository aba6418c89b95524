// -o end to end: the database and the JSON Lines file the program writes,
// read back through SQLite and RapidJSON; several networks in one
// database; and the rules of every output: nothing published by a run
// that fails or is refused, a newer list kept, the screen's reasons.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diffmodel.h"
#include "runner.h"
#include "write/sqlite.h"

namespace {

// Each row of what sql gives, its values joined by '|' (NULL as NULL, a
// blob as its bytes); a failed query is one row naming the error. The
// database is made when create says so.
std::vector<std::string> query(const std::string& db, const std::string& sql, bool create = false) {
  const Sqlite* l = sqlite();
  if (!l) return {"no libsqlite3"};
  sqlite3* h = nullptr;
  std::vector<std::string> rows;
  if (l->sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), nullptr) != SQLITE_OK) {
    rows.push_back(std::string("error: ") + l->sqlite3_errmsg(h));
    l->sqlite3_close_v2(h);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (l->sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    rows.push_back(std::string("error: ") + l->sqlite3_errmsg(h));
  } else {
    while (l->sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < l->sqlite3_column_count(st); ++c) {
        if (c > 0) row += '|';
        if (l->sqlite3_column_type(st, c) == SQLITE_NULL) {
          row += "NULL";
        } else {
          const auto* p = static_cast<const char*>(l->sqlite3_column_blob(st, c));
          row.append(p ? p : "", static_cast<std::size_t>(l->sqlite3_column_bytes(st, c)));
        }
      }
      rows.push_back(row);
    }
  }
  l->sqlite3_finalize(st);
  l->sqlite3_close_v2(h);
  return rows;
}

std::string one(const std::string& db, const std::string& sql) {
  const std::vector<std::string> rows = query(db, sql);
  if (rows.size() == 1) return rows[0];
  std::string many = std::to_string(rows.size());
  return many.append(" rows");
}

// Every row of a network, to compare before and after.
std::vector<std::string> dump(const std::string& db, const std::string& network) {
  std::vector<std::string> rows;
  for (const char* table : {"lists", "nodes", "flags"}) {
    const std::string sql = std::string("SELECT * FROM ") + table + " WHERE network = '" + network + "' ORDER BY rowid";
    for (std::string& r : query(db, sql)) rows.push_back(std::string(table) + ": " + r);
  }
  return rows;
}

// A first line as FTS-5000 has it, for network, CRC field to be stamped.
std::string header(const std::string& network, int year, int day) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", day);
  return ";A " + network + " Nodelist for a week of " + std::to_string(year) + " -- Day number " + digits + " : 00000";
}

std::string restamp(const std::string& list, const std::string& line) {
  return stampcrc(line + list.substr(list.find("\r\n")));
}

// The node lines of a list (no comment, no empty line, nothing from the
// end line on), without their line ends.
std::vector<std::string> nodelinesof(const std::string& list) {
  std::vector<std::string> out;
  for (const std::string& l : listlines(list)) {
    std::string body = l;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    if (!body.empty() && body[0] != ';') out.push_back(body);
  }
  return out;
}

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sqlite()) GTEST_SKIP() << "libsqlite3 is not installed";
  }
  TempDir dir;
};

TEST_F(Tables, TheSampleAnswersTheQueriesOfItsUsers) {
  const std::string db = dir.file("nodes.db");
  const RunResult r = runsegraker(dir.path(), {"-q", "-s", SAMPLE_NODELIST, "-d", "seg.txt", "-o", "nodes.db", "Z7"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  struct Case {
    const char* what;
    const char* sql;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a node by address",
       "SELECT keyword, name, location, sysop, phone, speed, flags FROM nodes "
       "WHERE network = 'sample' AND zone = 7 AND net = 700 AND node = 103",
       {"Pvt|Quiet Cove|Saltmere|Finn Alder|-Unpublished-|300|INA:quietcove.example,IBN"}},
      {"a net",
       "SELECT node, keyword, hub FROM nodes WHERE network = 'sample' AND zone = 7 AND net = 700 ORDER BY lineno",
       {"0|Host|0", "100|Hub|100", "101||100", "102||100", "103|Pvt|100"}},
      {"the same net number in another zone",
       "SELECT count(*) FROM nodes WHERE network = 'sample' AND zone = 9 AND net = 700", {"3"}},
      {"a flag", "SELECT zone || ':' || net || '/' || node FROM flags WHERE flag = 'IBN' AND network = 'sample' AND zone = 7 ORDER BY lineno",
       {"7:7/0", "7:7/1", "7:700/0", "7:700/101", "7:700/102", "7:700/103", "7:701/0", "7:710/0", "7:710/1"}},
      {"a flag's value", "SELECT value FROM flags WHERE flag = 'INA' AND network = 'sample'", {"quietcove.example"}},
      {"a count per zone", "SELECT zone, count(*) FROM nodes WHERE network = 'sample' GROUP BY zone ORDER BY zone",
       {"7|16", "9|9", "71|5"}},
      {"the list", "SELECT network, day, year, crc, source, lines, nodes FROM lists",
       {"sample|355|2026|36773|NODELIST.355|38|30"}},
      {"the version of the tables", "PRAGMA user_version", {"1"}},
      {"WAL", "PRAGMA journal_mode", {"wal"}},
      {"whole", "PRAGMA integrity_check", {"ok"}},
      {"the indexes, by name",
       "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name",
       {"flags_flag", "flags_line", "nodes_address"}},
  };
  for (const Case& c : cases) EXPECT_EQ(query(db, c.sql), c.want) << c.what;
  // Every node line, byte for byte, in the list's order.
  EXPECT_EQ(query(db, "SELECT line FROM nodes ORDER BY lineno"), nodelinesof(readfile(SAMPLE_NODELIST)));
  // The last connection took its -wal and -shm files with it.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"nodes.db", "seg.txt"}));
}

TEST_F(Tables, TheJsonLinesGiveTheRowsOfTheDatabase) {
  const RunResult r = runsegraker(dir.path(), {"-q", "-s", SAMPLE_NODELIST, "-d", "seg.txt", "-o", "nodes.db", "-o",
                                               "nodes.jsonl", "Z7"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> nodes, flags;
  const std::string text = readfile(dir.file("nodes.jsonl"));
  for (const std::string& line : textlines(text)) {
    ASSERT_EQ(line.back(), '\n');
    rapidjson::Document d;
    d.Parse(line.data(), line.size() - 1);
    ASSERT_FALSE(d.HasParseError()) << line;
    std::string row;
    for (const char* key : {"network", "lineno", "zone", "region", "net", "node", "hub", "keyword", "name", "location",
                            "sysop", "phone", "speed", "flags", "line"}) {
      const rapidjson::Value& v = d[key];
      if (!row.empty()) row += '|';
      row += v.IsNull() ? "NULL" : v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::to_string(v.GetInt64());
    }
    nodes.push_back(row);
    for (const rapidjson::Value& f : d["flaglist"].GetArray())
      flags.push_back(std::string(d["network"].GetString()) + "|" + std::to_string(d["lineno"].GetInt64()) + "|" +
                      std::to_string(d["zone"].GetInt64()) + "|" + std::to_string(d["net"].GetInt64()) + "|" +
                      std::to_string(d["node"].GetInt64()) + "|" + f[0].GetString() + "|" + f[1].GetString() + "|" +
                      std::to_string(f[2].GetInt()));
  }
  EXPECT_EQ(nodes, query(dir.file("nodes.db"), "SELECT * FROM nodes ORDER BY rowid"));
  EXPECT_EQ(flags, query(dir.file("nodes.db"), "SELECT * FROM flags ORDER BY rowid"));
  EXPECT_EQ(nodes.size(), 30u);
}

TEST_F(Tables, NetworksShareADatabaseAndAnUpdateTouchesOnlyItsOwn) {
  const std::string l325 = restamp(makelist(5, 325, 30, true), header("Testnet", 2026, 325));
  const std::string l332 = restamp(editlist(l325, 51, 332, 0.1), header("Testnet", 2026, 332));
  // Another network with the same zone numbers.
  const std::string other = restamp(makelist(5, 325, 30, true), header("Othernet", 2026, 325));
  writefile(dir.file("test.325"), l325);
  writefile(dir.file("other.325"), other);
  writefile(dir.file("NODEDIFF.332"), makediff(l325, l332));
  const std::string db = dir.file("nodes.db");
  for (const char* list : {"test.325", "other.325"})
    ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", list, "-d", "seg.txt", "-o", "nodes.db", "Z1"}).status, 0);
  EXPECT_EQ(query(db, "SELECT network, day FROM lists ORDER BY network"),
            (std::vector<std::string>{"othernet|325", "testnet|325"}));
  const std::vector<std::string> before = dump(db, "othernet");
  EXPECT_EQ(query(db, "SELECT line FROM nodes WHERE network = 'othernet' ORDER BY lineno"), nodelinesof(other));
  const RunResult r = runsegraker(dir.path(), {"-q", "-s", "test.325", "-u", "NODEDIFF.332", "-d", "seg.txt", "-o", "nodes.db", "Z1"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(query(db, "SELECT line FROM nodes WHERE network = 'testnet' ORDER BY lineno"), nodelinesof(l332));
  EXPECT_EQ(one(db, "SELECT day || ' ' || source FROM lists WHERE network = 'testnet'"), "332 test.332");
  EXPECT_EQ(dump(db, "othernet"), before);
  EXPECT_EQ(one(db, "PRAGMA integrity_check"), "ok");
}

TEST_F(Tables, ARefusedOrFailedRunLeavesTheDatabaseAsItWas) {
  const std::string l325 = restamp(makelist(7, 325, 20, true), header("Testnet", 2026, 325));
  const std::string l332 = restamp(editlist(l325, 71, 332, 0.1), header("Testnet", 2026, 332));
  const std::string diff = makediff(l325, l332);
  std::string damaged = l332;
  damaged[damaged.find("Host,") + 6] ^= 1;  // a digit of a net number: the CRC no longer holds
  // An unknown keyword in zone 1: an error of -v.
  std::string witherror = l332;
  const std::size_t zone1 = witherror.find("\r\n", witherror.find("\r\nZone,1,") + 2) + 2;
  witherror = stampcrc(witherror.insert(zone1, "Node,5,x,y,z,-Unpublished-,300,IBN\r\n"));
  struct Case {
    const char* what;
    std::vector<std::string> files;  // name, bytes, name, bytes...
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"-c and a damaged list", {"list.332", damaged}, {"-c", "-s", "list.332"}, 9},
      {"a diff for another list", {"list.325", l325, "NODEDIFF.339", makediff(l332, l332)}, {"-s", "list.325", "-u", "NODEDIFF.339"}, 10},
      {"a diff cut short", {"list.325", l325, "NODEDIFF.332", diff.substr(0, diff.size() / 2)}, {"-s", "list.325", "-u", "NODEDIFF.332"}, 11},
      {"-c -v and an error", {"list.332", witherror}, {"-c", "-v", "-s", "list.332"}, 12},
  };
  for (const Case& c : cases) {
    TempDir d;
    writefile(d.file("list.old"), l325);
    ASSERT_EQ(runsegraker(d.path(), {"-q", "-s", "list.old", "-d", "seg.txt", "-o", "nodes.db", "Z1"}).status, 0);
    const std::vector<std::string> before = dump(d.file("nodes.db"), "testnet");
    for (std::size_t k = 0; k + 1 < c.files.size(); k += 2) writefile(d.file(c.files[k]), c.files[k + 1]);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (const char* a : {"-d", "seg.txt", "-o", "nodes.db", "-o", "nodes.jsonl", "Z1"}) args.push_back(a);
    const std::vector<std::string> files = listing(d.path());
    EXPECT_EQ(runsegraker(d.path(), args).status, c.status) << c.what;
    EXPECT_EQ(dump(d.file("nodes.db"), "testnet"), before) << c.what;
    EXPECT_EQ(listing(d.path()), files) << c.what << ": no file of the run is left, no JSON Lines published";
  }
}

TEST_F(Tables, AnOlderListLeavesTheDatabaseAndTheScreenSaysSo) {
  const std::string l325 = restamp(makelist(7, 325, 20, true), header("Testnet", 2026, 325));
  const std::string l332 = restamp(editlist(l325, 71, 332, 0.1), header("Testnet", 2026, 332));
  writefile(dir.file("list.325"), l325);
  writefile(dir.file("list.332"), l332);
  const std::string db = dir.file("nodes.db");
  ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", "list.332", "-d", "seg.txt", "-o", "nodes.db", "Z1"}).status, 0);
  const std::vector<std::string> before = dump(db, "testnet");
  const RunResult r = runsegraker(dir.path(), {"-s", "list.325", "-d", "old.txt", "-o", "nodes.db", "Z1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nnodes.db holds the list of day 332 of 2026 of testnet, newer than this one of day 325 "
                                   "of 2026: it is left as it is.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(exists(dir.file("old.txt"))) << "the rest of the run goes on";
  EXPECT_EQ(dump(db, "testnet"), before);
  // The same day again (a re-issue) replaces it.
  const RunResult again = runsegraker(dir.path(), {"-s", "list.332", "-d", "seg.txt", "-o", "nodes.db", "Z1"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out.find("holds the list"), std::string::npos) << again.out;
}

TEST_F(Tables, ALineTooLongForARowIsCountedAndTheScreenSaysSo) {
  const std::string list = ";A Testnet Nodelist -- Day number 100 : 00000\r\n,1,a\r\n," + std::string(70000, 'x') +
                           "\r\n,3,c\r\n," + std::string(65537, 'y') + "\r\n\x1A";
  writefile(dir.file("long.100"), list);
  const RunResult r = runsegraker(dir.path(), {"-s", "long.100", "-d", "seg.txt", "-o", "nodes.db", "-o", "nodes.jsonl", "Z1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nnodes.db has no row for line 3, over 65536 bytes (nor for 1 more such lines).\n"
                       "nodes.jsonl has no row for line 3, over 65536 bytes (nor for 1 more such lines).\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(query(dir.file("nodes.db"), "SELECT lineno, line FROM nodes"), (std::vector<std::string>{"2|,1,a", "4|,3,c"}));
  EXPECT_EQ(one(dir.file("nodes.db"), "SELECT lines || ' ' || nodes FROM lists"), "5 2");
  EXPECT_EQ(textlines(readfile(dir.file("nodes.jsonl"))).size(), 2u);
}

TEST_F(Tables, NamesAndFilesItCannotWriteEndTheRunWithAReason) {
  query(dir.file("other.db"), "CREATE TABLE nodes(x)", true);
  query(dir.file("newer.db"), "PRAGMA user_version = 7", true);
  writefile(dir.file("junk.db"), "not a database, but long enough for SQLite to look at its header: 0123456789012345678901234567890123456789012345678901234567890123456789");
  struct Case {
    const char* what;
    std::string out;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {"a name of no kind", "nodes.txt", 1,
       "-o nodes.txt: the name tells what to write: .db, .sqlite or .sqlite3 an SQLite database, .jsonl JSON Lines."},
      {"no such folder", "missing/nodes.db", 3, "Cannot open missing/nodes.db: unable to open database file."},
      {"not a database", "junk.db", 3, "Cannot open junk.db: file is not a database."},
      {"a table of ours not made by us", "other.db", 3,
       "Cannot open other.db: its tables are not those of this program (user_version 0, where these are 1)."},
      {"tables of another version", "newer.db", 3,
       "Cannot open newer.db: its tables are not those of this program (user_version 7, where these are 1)."},
      {"no such folder for JSON", "missing/nodes.jsonl", 3, "Cannot open missing/nodes.jsonl: No such file or directory."},
      {"the extract", "seg.db", 3, "Cannot open seg.db: it is also the extract."},
  };
  for (const Case& c : cases) {
    const RunResult r = runsegraker(dir.path(), {"-q", "-s", SAMPLE_NODELIST, "-d", "seg.db", "-o", c.out, "Z7"});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out.substr(0, c.line.size() + 1), c.line + "\n") << c.what;
  }
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"junk.db", "newer.db", "other.db"})) << "nothing published, nothing left";
  EXPECT_EQ(query(dir.file("other.db"), "SELECT name FROM sqlite_master"), std::vector<std::string>{"nodes"});
}

#ifndef _WIN32
TEST(TablesWithoutSqlite, ADatabaseEndsTheRunWithAReasonAndTheRestIsUntouched) {
  TempDir dir;
  const RunResult r = runsegraker(dir.path(), {"-q", "-s", SAMPLE_NODELIST, "-d", "seg.txt", "-o", "nodes.db", "Z7"}, {},
                                  SEGRAKER_NOSQLITE_BIN);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "Cannot open nodes.db: writing a database needs libsqlite3 (the Debian package libsqlite3-0).\n\n"
                   "     **  Unable to open output file  **\n\n");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{});
  // JSON Lines need no library.
  EXPECT_EQ(runsegraker(dir.path(), {"-q", "-s", SAMPLE_NODELIST, "-d", "seg.txt", "-o", "nodes.jsonl", "Z7"}, {},
                        SEGRAKER_NOSQLITE_BIN)
                .status,
            0);
}

TEST_F(Tables, AnExtractThatIsAStreamGetsItsTwoPassesAndTheTablesOne) {
  // The first pass only counts the extract: the tables are written by the
  // second alone, once.
  const RunResult r = runpiped(dir.path(), {"-q", "-s", SAMPLE_NODELIST, "-d", "/dev/stdout", "-o", "nodes.db", "-o",
                                            "nodes.jsonl", "Z7"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(wellformed(r.out));
  EXPECT_EQ(one(dir.file("nodes.db"), "SELECT count(*) || ' ' || (SELECT nodes FROM lists) FROM nodes"), "30 30");
  EXPECT_EQ(textlines(readfile(dir.file("nodes.jsonl"))).size(), 30u);
}

void limitfilesize64k() {
  const struct rlimit lim = {64 * 1024, 64 * 1024};
  setrlimit(RLIMIT_FSIZE, &lim);
}

TEST_F(Tables, AFullDiskEndsTheRunWithTheLibrarysReasonAndKeepsTheOldList) {
  // A file-size limit is a full disk that even root meets.
  const std::string big = restamp(makelist(3, 325, 900, true), header("Testnet", 2026, 325));
  ASSERT_GT(big.size(), 128u * 1024);
  writefile(dir.file("big.325"), big);
  ASSERT_EQ(runsegraker(dir.path(), {"-q", "-s", SAMPLE_NODELIST, "-d", "seg.txt", "-o", "nodes.db", "Z7"}).status, 0);
  const std::vector<std::string> before = dump(dir.file("nodes.db"), "sample");
  const RunResult r = runsegrakerwith(dir.path(), {"-q", "-s", "big.325", "-d", "big.txt", "-o", "nodes.db", "Z1"}, limitfilesize64k);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "Cannot write nodes.db: disk I/O error (File too large).\n\n     **  Problem writing to output file  **\n\n");
  EXPECT_EQ(dump(dir.file("nodes.db"), "sample"), before);
  EXPECT_EQ(query(dir.file("nodes.db"), "SELECT network FROM lists"), std::vector<std::string>{"sample"});
  EXPECT_FALSE(exists(dir.file("big.txt")));
}
#endif

}  // namespace
