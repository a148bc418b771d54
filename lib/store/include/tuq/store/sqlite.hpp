#pragma once
// Thin owners of a SQLite connection and of prepared statements. Every
// failure comes back as StoreError::Sqlite with the library's error text;
// nothing here builds SQL from values, they are always bound.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tuq/base/result.hpp"
#include "tuq/store/error.hpp"
#include "tuq/store/model.hpp"

namespace tuq::store::sqlite {

// Owns one sqlite3 handle; closes it on destruction.
class Connection {
 public:
  Connection() = default;
  // Opens `path` with `flags` (SQLITE_OPEN_*). The handle is closed again when
  // opening fails.
  static Result<Connection, StoreError> open(const std::string& path, int flags);

  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // Runs one or more statements that take no parameters (schema, BEGIN...).
  Result<void, StoreError> exec(const char* sql);

  // True when no transaction is open.
  bool autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

  // The connection's current error text.
  StoreError last_error() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Owns one prepared statement; finalizes it on destruction.
class Statement {
 public:
  Statement() = default;
  // Prepares exactly one statement. `persistent` hints that it is kept and
  // reused many times.
  static Result<Statement, StoreError> prepare(sqlite3* db, std::string_view sql,
                                               bool persistent = false);

  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* get() const { return stmt_; }

  // Parameters are 1-based. Texts and blobs are copied by SQLite.
  Result<void, StoreError> bind_text(int index, std::string_view value);
  // An empty blob binds as a zero-length blob, never as NULL.
  Result<void, StoreError> bind_blob(int index, std::span<const std::uint8_t> value);
  Result<void, StoreError> bind_int64(int index, std::int64_t value);
  Result<void, StoreError> bind_bool(int index, bool value) { return bind_int64(index, value); }
  Result<void, StoreError> bind_null(int index);
  // Binds the text, or NULL when absent.
  Result<void, StoreError> bind_optional_text(int index, std::optional<std::string_view> value);

  // Steps once: true when a row is ready, false when the statement is done.
  Result<bool, StoreError> step();
  // Steps until done, for statements that return no rows.
  Result<void, StoreError> run();

  // Clears bindings and rewinds, ready for the next use.
  void reset();

  // Columns are 0-based.
  bool column_is_null(int index) const;
  std::int64_t column_int64(int index) const;
  bool column_bool(int index) const { return column_int64(index) != 0; }
  std::string column_text(int index) const;
  Blob column_blob(int index) const;

 private:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement when it leaves scope, so that a cached statement never
// holds a read open or keeps old bindings.
class ResetGuard {
 public:
  explicit ResetGuard(Statement& stmt) : stmt_(stmt) {}
  ResetGuard(const ResetGuard&) = delete;
  ResetGuard& operator=(const ResetGuard&) = delete;
  ~ResetGuard() { stmt_.reset(); }

 private:
  Statement& stmt_;
};

}  // namespace tuq::store::sqlite
