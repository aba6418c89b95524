#include "write/database.h"

#include <cstring>
#include <chrono>
#include <thread>
#include <utility>

#include "write/sqlite.h"

namespace {

// The tables (see README, "The list as tables"). Every key starts with the
// network, as zone numbers are reused between networks; line is the
// line's bytes exact, so a BLOB; the text columns are UTF-8.
constexpr const char* tables =
    "CREATE TABLE IF NOT EXISTS nl.lists("
    "network TEXT PRIMARY KEY NOT NULL, day INTEGER, year INTEGER, crc INTEGER, header TEXT NOT NULL, "
    "source TEXT NOT NULL, lines INTEGER NOT NULL, nodes INTEGER NOT NULL, flags INTEGER NOT NULL, "
    "read_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS nl.nodes("
    "network TEXT NOT NULL, lineno INTEGER NOT NULL, zone INTEGER, region INTEGER, net INTEGER, "
    "node INTEGER, hub INTEGER, keyword TEXT NOT NULL, name TEXT NOT NULL, location TEXT NOT NULL, "
    "sysop TEXT NOT NULL, phone TEXT NOT NULL, speed, flags TEXT NOT NULL, line BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS nl.flags("
    "network TEXT NOT NULL, lineno INTEGER NOT NULL, zone INTEGER, net INTEGER, node INTEGER, "
    "flag TEXT NOT NULL, value TEXT NOT NULL, user INTEGER NOT NULL);";

// Built after the rows where they are made anew: one sort each, which is
// much less than keeping them up to date row by row.
constexpr const char* indexes =
    "CREATE INDEX IF NOT EXISTS nl.nodes_address ON nodes(network, zone, net, node);"
    "CREATE INDEX IF NOT EXISTS nl.flags_flag ON flags(flag, network, zone, net, node);"
    "CREATE INDEX IF NOT EXISTS nl.flags_line ON flags(network, lineno);";
constexpr const char* dropindexes =
    "DROP INDEX IF EXISTS nl.nodes_address; DROP INDEX IF EXISTS nl.flags_flag; DROP INDEX IF EXISTS nl.flags_line;";

// How long a run waits for another writing the same database: a cron
// line per network may start them together, and the other's list may be
// large.
constexpr int waitms = 10 * 60 * 1000;

const Sqlite& api() {
  return *sqlite();
}

}  // namespace

Database::~Database() {
  if (!db_) return;
  rollback();
  api().sqlite3_close_v2(db_);
}

void Database::rollback() {
  if (node_) api().sqlite3_finalize(node_);
  if (flag_) api().sqlite3_finalize(flag_);
  node_ = flag_ = nullptr;
  if (db_ && !api().sqlite3_get_autocommit(db_)) api().sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Database::fail(const char* doing, bool final) {
  // The library's words for what went wrong, without the details it adds
  // to them for a programmer ("unable to open database: nodes.db").
  why_ = std::string("Cannot ") + doing + " " + path_ + ": " +
         (db_ ? api().sqlite3_errstr(api().sqlite3_extended_errcode(db_)) : "out of memory");
  // An I/O error says little by itself; the system's reason says what.
  if (db_ && (api().sqlite3_extended_errcode(db_) & 0xFF) == SQLITE_IOERR && api().sqlite3_system_errno(db_) != 0)
    why_ += std::string(" (") + std::strerror(api().sqlite3_system_errno(db_)) + ")";
  why_ += ".";
  if (state_ != State::older && final) state_ = State::failed;
  return false;
}

bool Database::exec(const char* sql) {
  return api().sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3_stmt* Database::prepare(const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (api().sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return nullptr;
  return st;
}

bool Database::open(const std::string& path, std::string sourcename) {
  path_ = path;
  sourcename_ = std::move(sourcename);
  if (!sqlite()) {
    why_ = "Cannot open " + path + ": " + nosqlite + ".";
    return false;
  }
  // Two runs that make one new database at once: the second finds a file
  // of no pages yet in no journal mode, which it cannot make WAL while the
  // first holds it, and the library says so at once rather than waiting.
  // It tries again, as long as it would wait for the first's write.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitms);
  for (;;) {
    if (attach()) return true;
    if (state_ == State::failed || (api().sqlite3_extended_errcode(db_) & 0xFF) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() > until)
      return false;
    api().sqlite3_close_v2(db_);
    db_ = nullptr;
    why_.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool Database::attach() {
  const std::string& path = path_;
  const Sqlite& l = api();
  // The database is attached to a connection whose main database is in
  // memory and has pages of 1 KiB: SQLite's sorter, which builds the
  // indexes, reads its runs through a buffer of the main database's page
  // each, and a large list's flags make a thousand runs (measured: 10.7
  // against 20.7 MiB for the flags of a 1 GiB list, and no slower; see
  // BENCHMARKS.md).
  if (l.sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return fail("open", false);
  l.sqlite3_extended_result_codes(db_, 1);
  l.sqlite3_busy_timeout(db_, waitms);
  if (!exec("PRAGMA main.page_size = 1024")) return fail("open", false);
  sqlite3_stmt* st = prepare("ATTACH DATABASE ?1 AS nl");
  if (!st) return fail("open", false);
  // A name the library would take for a URI is a file's name all the same.
  const std::string name = path.size() >= 5 && (path.compare(0, 5, "file:") == 0 || path.compare(0, 5, "FILE:") == 0)
                               ? "./" + path
                               : path;
  l.sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  const int attached = l.sqlite3_step(st);
  l.sqlite3_finalize(st);
  if (attached != SQLITE_DONE) return fail("open", false);
  // WAL: a reader is never blocked by the long transaction of a large
  // list, and sees the old list until the commit. The write lock is
  // taken at once, so that the list's date is compared with the one the
  // database holds under it. Pages of 16 KiB in a new database (one
  // there keeps its own): the WAL of a large list's one transaction is as
  // large as the database, and its index, which SQLite maps into memory,
  // has a slot per page; at 4 KiB that is 12 MiB for a 1 GiB list (see
  // BENCHMARKS.md). Its cache of 2 MB is set again after the page size:
  // as attached, it takes the main database's in pages, eight MiB of 16
  // KiB pages. The rows of a list replaced are a public list's: their
  // pages are freed, not written over with zeros as well.
  if (!exec("PRAGMA nl.page_size = 16384") || !exec("PRAGMA nl.cache_size = -2000") ||
      !exec("PRAGMA nl.journal_mode = WAL") ||
      !exec("PRAGMA nl.secure_delete = OFF") || !exec("BEGIN IMMEDIATE"))
    return fail("open", false);
  long long version = 0, ours = 0;
  for (const char* sql : {"PRAGMA nl.user_version",
                          "SELECT count(*) FROM nl.sqlite_master WHERE type = 'table' AND name IN ('lists', 'nodes', 'flags')"}) {
    st = prepare(sql);
    if (!st) return fail("open", false);
    if (l.sqlite3_step(st) == SQLITE_ROW) (sql[0] == 'P' ? version : ours) = l.sqlite3_column_int64(st, 0);
    l.sqlite3_finalize(st);
  }
  if ((version == 0 && ours > 0) || (version != 0 && version != tablesversion)) {
    why_ = "Cannot open " + path + ": its tables are not those of this program (user_version " +
           std::to_string(version) + ", where these are " + std::to_string(tablesversion) + ").";
    state_ = State::failed;
    return false;
  }
  if (!exec(tables) || (version == 0 && !exec("PRAGMA nl.user_version = 1"))) return fail("open", false);
  static_assert(tablesversion == 1, "the pragma above sets the version");
  state_ = State::open;
  return true;
}

bool Database::begin(std::string_view first) {
  const Sqlite& l = api();
  head_ = listhead(first, sourcename_);
  const auto network = [&](sqlite3_stmt* st) {
    l.sqlite3_bind_text(st, 1, head_.network.data(), static_cast<int>(head_.network.size()), SQLITE_STATIC);
  };
  sqlite3_stmt* st = prepare("SELECT day, year, nodes FROM nl.lists WHERE network = ?1");
  if (!st) return fail("write");
  network(st);
  long long heldnodes = 0;
  if (l.sqlite3_step(st) == SQLITE_ROW) {
    if (l.sqlite3_column_type(st, 0) != SQLITE_NULL) heldday_ = static_cast<int>(l.sqlite3_column_int64(st, 0));
    if (l.sqlite3_column_type(st, 1) != SQLITE_NULL) heldyear_ = static_cast<int>(l.sqlite3_column_int64(st, 1));
    heldnodes = l.sqlite3_column_int64(st, 2);
  }
  l.sqlite3_finalize(st);
  // Only a date against a date: a list that states none replaces any.
  if (head_.day && head_.year && heldday_ && heldyear_ &&
      std::pair(*head_.year, *head_.day) < std::pair(*heldyear_, *heldday_)) {
    state_ = State::older;
    rollback();
    return false;
  }
  st = prepare("SELECT count(*), coalesce(sum(nodes), 0) FROM nl.lists WHERE network <> ?1");
  if (!st) return fail("write");
  network(st);
  long long othernets = 0, othernodes = 0;
  if (l.sqlite3_step(st) == SQLITE_ROW) {
    othernets = l.sqlite3_column_int64(st, 0);
    othernodes = l.sqlite3_column_int64(st, 1);
  }
  l.sqlite3_finalize(st);
  // The indexes are made anew when the rows replaced are most of them; a
  // small network beside a large one keeps them, and adds to them.
  rebuild_ = othernodes <= heldnodes;
  if (rebuild_ && !exec(dropindexes)) return fail("write");
  if (othernets == 0) {
    // Nothing else in the tables: emptied whole, not row by row.
    if (!exec("DELETE FROM nl.nodes; DELETE FROM nl.flags; DELETE FROM nl.lists;")) return fail("write");
  } else {
    for (const char* sql : {"DELETE FROM nl.nodes WHERE network = ?1", "DELETE FROM nl.flags WHERE network = ?1",
                            "DELETE FROM nl.lists WHERE network = ?1"}) {
      st = prepare(sql);
      if (!st) return fail("write");
      network(st);
      const int rc = l.sqlite3_step(st);
      l.sqlite3_finalize(st);
      if (rc != SQLITE_DONE) return fail("write");
    }
  }
  node_ = prepare("INSERT INTO nl.nodes VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
  flag_ = prepare("INSERT INTO nl.flags VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!node_ || !flag_) return fail("write");
  network(node_);
  network(flag_);
  state_ = State::filling;
  return true;
}

bool Database::take(std::string_view bytes) {
  if (state_ != State::open && state_ != State::filling) return state_ != State::failed;
  const bool ok = cutter_.take(bytes, [this](std::string_view line, std::uint64_t number) { return row(line, number); });
  return ok || state_ == State::older;
}

bool Database::row(std::string_view line, std::uint64_t number) {
  if (state_ == State::open && !begin(number == 1 ? line : std::string_view())) return false;
  NodeLine n;
  if (!place_.read(line, n)) return true;
  const Sqlite& l = api();
  const bool utf8 = isutf8(line);
  const auto text = [&](sqlite3_stmt* st, int at, std::string& to, std::string_view from, bool spaces = false) {
    to.clear();
    appendtext(to, from, utf8, spaces);
    l.sqlite3_bind_text(st, at, to.data(), static_cast<int>(to.size()), SQLITE_STATIC);
  };
  const auto integer = [&](sqlite3_stmt* st, int at, long v) {
    if (v < 0) {
      l.sqlite3_bind_null(st, at);
    } else {
      l.sqlite3_bind_int64(st, at, v);
    }
  };
  const auto address = [&](sqlite3_stmt* st) {
    l.sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(number));
  };
  address(node_);
  integer(node_, 3, n.zone);
  integer(node_, 4, n.region);
  integer(node_, 5, n.net);
  integer(node_, 6, n.node);
  integer(node_, 7, n.hub);
  text(node_, 8, text_[0], n.keyword);
  text(node_, 9, text_[1], n.name, true);
  text(node_, 10, text_[2], n.location, true);
  text(node_, 11, text_[3], n.sysop, true);
  text(node_, 12, text_[4], n.phone);
  if (n.speedvalue >= 0) {
    l.sqlite3_bind_int64(node_, 13, n.speedvalue);
  } else if (n.speed.empty()) {
    l.sqlite3_bind_null(node_, 13);
  } else {
    text(node_, 13, text_[5], n.speed);
  }
  text(node_, 14, text_[6], n.flags);
  l.sqlite3_bind_blob(node_, 15, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
  const int rc = l.sqlite3_step(node_);
  l.sqlite3_reset(node_);
  if (rc != SQLITE_DONE) return fail("write");
  ++nodes_;
  address(flag_);
  integer(flag_, 3, n.zone);
  integer(flag_, 4, n.net);
  integer(flag_, 5, n.node);
  bool ok = true;
  eachflag(n.flags, [&](std::string_view flag, std::string_view value, bool user) {
    if (!ok) return;
    text(flag_, 6, text_[5], flag);
    text(flag_, 7, text_[7], value);
    l.sqlite3_bind_int64(flag_, 8, user ? 1 : 0);
    ok = l.sqlite3_step(flag_) == SQLITE_DONE;
    l.sqlite3_reset(flag_);
    ++flags_;
  });
  return ok || fail("write");
}

bool Database::finish() {
  if (state_ != State::open && state_ != State::filling) return state_ != State::failed;
  if (!cutter_.finish([this](std::string_view line, std::uint64_t number) { return row(line, number); }))
    return state_ == State::older;
  // An empty list: no first line to name the network by.
  return state_ == State::filling || begin(std::string_view());
}

bool Database::settle() {
  if (state_ != State::filling) return state_ == State::older;
  const Sqlite& l = api();
  sqlite3_stmt* st = prepare(
      "INSERT INTO nl.lists VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))");
  if (!st) return fail("write");
  l.sqlite3_bind_text(st, 1, head_.network.data(), static_cast<int>(head_.network.size()), SQLITE_STATIC);
  const auto optional = [&](int at, auto v) {
    if (v) {
      l.sqlite3_bind_int64(st, at, static_cast<sqlite3_int64>(*v));
    } else {
      l.sqlite3_bind_null(st, at);
    }
  };
  optional(2, head_.day);
  optional(3, head_.year);
  optional(4, head_.crc);
  l.sqlite3_bind_text(st, 5, head_.header.data(), static_cast<int>(head_.header.size()), SQLITE_STATIC);
  std::string source;
  appendtext(source, sourcename_, isutf8(sourcename_));
  l.sqlite3_bind_text(st, 6, source.data(), static_cast<int>(source.size()), SQLITE_STATIC);
  l.sqlite3_bind_int64(st, 7, static_cast<sqlite3_int64>(cutter_.lines()));
  l.sqlite3_bind_int64(st, 8, static_cast<sqlite3_int64>(nodes_));
  l.sqlite3_bind_int64(st, 9, static_cast<sqlite3_int64>(flags_));
  const int rc = l.sqlite3_step(st);
  l.sqlite3_finalize(st);
  if (rc != SQLITE_DONE || !exec(indexes)) return fail("write");
  state_ = State::settled;
  return true;
}

bool Database::publish() {
  if (state_ == State::older) return true;
  if (state_ != State::settled) return false;
  if (node_) api().sqlite3_finalize(node_);
  if (flag_) api().sqlite3_finalize(flag_);
  node_ = flag_ = nullptr;
  if (!exec("COMMIT")) return fail("write");
  state_ = State::published;
  // The last connection to close puts the WAL's pages into the database
  // and removes the -wal and -shm files.
  api().sqlite3_close_v2(db_);
  db_ = nullptr;
  return true;
}

std::string Database::olderline() const {
  const auto date = [](std::optional<int> day, std::optional<int> year) {
    return "day " + std::to_string(day.value_or(0)) + " of " + std::to_string(year.value_or(0));
  };
  return path_ + " holds the list of " + date(heldday_, heldyear_) + " of " + head_.network + ", newer than this one of " +
         date(head_.day, head_.year) + ": it is left as it is.";
}
