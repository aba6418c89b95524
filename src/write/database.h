// The list as tables of an SQLite database (-o nodes.db): one row per
// network in lists, one per node line in nodes, one per flag in flags,
// every key led by the network, so that one file holds many networks.
//
// Calling sequence (the run's outputs, scan and publish steps):
//   Database db;
//   db.open(path, name)   opens or makes the file, waits for any other
//                         writer, takes the write lock, makes the tables
//   reader.tap(db)        every byte of the list as it stands goes to take()
//   db.finish()           the list is whole
//   db.settle()           its row in lists and the indexes
//   db.publish()          the one commit: readers see the new list from now
//   ~Database             what was not published is rolled back
// Each returns false on failure, and why() says what the library said.
//
// The network's rows are replaced in one transaction, committed only at
// publish(): a run that fails or is refused, or a process killed at any
// moment, leaves the database as it was (WAL: a reader meanwhile sees the
// old list, and is not blocked). Other networks' rows are never touched.
// A list older by its header's date than the one the database holds for
// the network leaves it as it is: older() then says so, and nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "read/reader.h"
#include "write/nodelines.h"

struct sqlite3;
struct sqlite3_stmt;

// The version of the tables, in the database's user_version.
constexpr int tablesversion = 1;

class Database : public Tap {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens the database at path (made when it is not there); sourcename
  // names the list where its header names no network.
  bool open(const std::string& path, std::string sourcename);

  bool take(std::string_view bytes) override;
  bool finish();
  bool settle();
  bool publish();

  // The reason of the last failure, as a screen line ("Cannot write
  // nodes.db: database or disk is full.").
  const std::string& why() const { return why_; }
  const std::string& path() const { return path_; }

  // Whether the database holds a newer list of the network, and the
  // screen line that says so.
  bool older() const { return state_ == State::older; }
  std::string olderline() const;

  // The lines of the list as cut: how many were too long for a row.
  const LineCutter& lines() const { return cutter_; }

  // The head of the list read; for tests.
  const ListHead& head() const { return head_; }

 private:
  enum class State { closed, open, filling, older, failed, settled, published };

  bool attach();
  bool begin(std::string_view first);
  bool row(std::string_view line, std::uint64_t number);
  bool exec(const char* sql);
  sqlite3_stmt* prepare(const char* sql);
  // Sets why() and, unless final is false (a try that may be made
  // again), the failed state.
  bool fail(const char* doing, bool final = true);
  void rollback();

  std::string path_;
  std::string sourcename_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* node_ = nullptr;
  sqlite3_stmt* flag_ = nullptr;
  State state_ = State::closed;
  bool rebuild_ = false;       // the indexes are made anew after the rows
  ListHead head_;
  std::optional<int> heldday_, heldyear_;  // the newer list's, when older()
  LineCutter cutter_;
  NodeLines place_;
  std::uint64_t nodes_ = 0;
  std::uint64_t flags_ = 0;
  std::string text_[8];        // the converted fields of the row at hand
  std::string why_;
};
