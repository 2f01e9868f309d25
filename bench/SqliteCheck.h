// The SQLite peers' error check: a result other than the wanted one ends the benchmark with the
// library's message. Works with SQLite and SQLCipher alike (the include path picks the header).
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace hf::bench {

inline void SqliteCheck(int rc, sqlite3* db, int want = SQLITE_OK) {
  if (rc != want) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(2);
  }
}

}  // namespace hf::bench
