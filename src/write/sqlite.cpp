#include "write/sqlite.h"

#include "platform/library.h"
#include "platform/platform.h"

// The names the library is tried by: the soname of Debian's libsqlite3-0,
// then the unversioned one of a development install. A build for tests
// may point it at a library that is not there.
#ifndef SEGRAKER_LIBSQLITE
#define SEGRAKER_LIBSQLITE "libsqlite3.so.0", "libsqlite3.so"
#endif

const char nosqlite[] = "writing a database needs libsqlite3 (the Debian package libsqlite3-0)";

const Sqlite* sqlite() {
  static const Sqlite* const loaded = []() -> const Sqlite* {
    static Sqlite l;
#ifdef SEGRAKER_LINKED_LIBRARIES
    // Linked into the program (the Windows build): nothing to load.
#define SEGRAKER_TAKE(f) l.f = &::f;
    SEGRAKER_SQLITE_FUNCTIONS(SEGRAKER_TAKE)
#undef SEGRAKER_TAKE
#else
    void* h = nullptr;
    for (const char* name : {SEGRAKER_LIBSQLITE})
      if ((h = openlibrary(name)) != nullptr) break;
    if (!h) return nullptr;
    bool all = true;
#define SEGRAKER_LOOKUP(f) all = findfunction(h, #f, l.f) && all;
    SEGRAKER_SQLITE_FUNCTIONS(SEGRAKER_LOOKUP)
#undef SEGRAKER_LOOKUP
    if (!all) return nullptr;
#endif
    // pragma_user_version as a table needs 3.16, the system's errno 3.12
    // (Debian 10 had 3.27).
    if (l.sqlite3_libversion_number() < 3016000) return nullptr;
    return &l;
  }();
  return loaded;
}
