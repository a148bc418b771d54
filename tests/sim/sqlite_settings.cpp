#include "sqlite_settings.hpp"

#include <sqlite3.h>

#include <mutex>

namespace tuq::sim {
namespace {

// Runs as each connection opens. A read-only connection (the end check's)
// keeps SQLite's defaults.
int settle_connection(sqlite3* db, const char** /*error*/, const void* /*api*/) {
  if (sqlite3_db_readonly(db, "main") == 1) return SQLITE_OK;
  // A setting SQLite refuses leaves the default: slower, never wrong.
  sqlite3_exec(db,
               "PRAGMA locking_mode = EXCLUSIVE; PRAGMA journal_mode = MEMORY;"
               " PRAGMA synchronous = OFF;",
               nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

}  // namespace

void use_simulation_sqlite_settings() {
  static std::once_flag once;
  std::call_once(once,
                 [] { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&settle_connection)); });
}

}  // namespace tuq::sim
