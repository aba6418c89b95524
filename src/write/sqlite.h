// libsqlite3, loaded when a run writes a database (-o nodes.db) and never
// otherwise, as libarchive is for archives: a run without a database costs
// nothing of it, and a machine without it cuts lists all the same.
#pragma once

#include <sqlite3.h>

// The SQLite functions the database uses, looked up once, at the first
// database; null when the library or one of them is missing.
struct Sqlite {
#define SEGRAKER_SQLITE_FUNCTIONS(X)                                                              \
  X(sqlite3_open_v2) X(sqlite3_close_v2) X(sqlite3_errmsg) X(sqlite3_errstr) X(sqlite3_exec)     \
  X(sqlite3_prepare_v2) X(sqlite3_finalize) X(sqlite3_reset) X(sqlite3_step)                      \
  X(sqlite3_bind_int64) X(sqlite3_bind_text) X(sqlite3_bind_blob) X(sqlite3_bind_null)           \
  X(sqlite3_column_int64) X(sqlite3_column_type) X(sqlite3_busy_timeout)                         \
  X(sqlite3_extended_result_codes) X(sqlite3_get_autocommit) X(sqlite3_libversion_number)              \
  X(sqlite3_column_count) X(sqlite3_column_text) X(sqlite3_column_bytes) X(sqlite3_column_blob)                \
  X(sqlite3_extended_errcode) X(sqlite3_system_errno)
#define SEGRAKER_DECLARE(f) decltype(&::f) f = nullptr;
  SEGRAKER_SQLITE_FUNCTIONS(SEGRAKER_DECLARE)
#undef SEGRAKER_DECLARE
};

const Sqlite* sqlite();

// What a run without the library says of the database it cannot write.
extern const char nosqlite[];
