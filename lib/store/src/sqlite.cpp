/*
 * Owns SQLite connections and prepared statements and turns the library's result codes into
 * StoreError results. A Connection is opened first, Statements are prepared on its handle, and
 * each then goes through bind, step or run, column reads and reset before it is used again. A
 * Statement keeps just its own pointer and asks SQLite for the connection when it needs the error
 * text. Column reads return copies, so they outlive the row they came from.
 */
#include "tuq/store/sqlite.hpp"

#include <limits>

namespace tuq::store::sqlite {

namespace {

// Reads the connection's latest error, so call it before anything else uses that handle. The
// handle is null when SQLite could not allocate one, hence the out-of-memory code.
StoreError error_of(sqlite3* db) {
  if (db == nullptr) return StoreError::sqlite(SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM));
  return StoreError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

}  // namespace

Result<Connection, StoreError> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  Connection conn(db);  // closes the handle on every path out
  if (rc != SQLITE_OK) return fail(error_of(db));
  // Extended codes keep the library's error texts specific.
  sqlite3_extended_result_codes(db, 1);
  return conn;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // With statements still unfinalized, sqlite3_close_v2 defers the real close, so they can still
    // be finalized afterwards.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

// Runs every statement in the text in turn and stops at the first failure; what ran before it
// stays in effect unless a transaction undoes it.
Result<void, StoreError> Connection::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return Ok{};
  // Copied before the free below; without a message, the code's generic text stands in.
  std::string text = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(StoreError::sqlite(rc, text));
}

StoreError Connection::last_error() const {
  return error_of(db_);
}

Result<Statement, StoreError> Statement::prepare(sqlite3* db, std::string_view sql,
                                                 bool persistent) {
  // The length is passed on as an int, so a longer text would be narrowed to a wrong size.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail(StoreError::sqlite(SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)));
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                    persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, &tail);
  Statement owned(stmt);
  if (rc != SQLITE_OK) return fail(error_of(db));
  // Text holding just blanks or comments compiles with SQLITE_OK but yields no statement.
  if (stmt == nullptr) return fail(StoreError::sqlite("empty statement"));
  return owned;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

namespace {

Result<void, StoreError> check_bind(sqlite3_stmt* stmt, int rc) {
  if (rc == SQLITE_OK) return Ok{};
  return fail(error_of(sqlite3_db_handle(stmt)));
}

}  // namespace

Result<void, StoreError> Statement::bind_text(int index, std::string_view value) {
  // A non-null pointer even for "" so that an empty text binds as '' and
  // not as NULL.
  static const char kEmpty[] = "";
  const char* data = value.empty() ? kEmpty : value.data();
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's buffer may go once this
  // returns.
  return check_bind(
      stmt_, sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void, StoreError> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // sqlite3_bind_blob with a null pointer binds NULL, which a NOT NULL
  // payload column refuses; an empty payload must stay an empty blob.
  if (value.empty()) return check_bind(stmt_, sqlite3_bind_zeroblob(stmt_, index, 0));
  return check_bind(
      stmt_, sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

Result<void, StoreError> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(stmt_, sqlite3_bind_int64(stmt_, index, value));
}

Result<void, StoreError> Statement::bind_null(int index) {
  return check_bind(stmt_, sqlite3_bind_null(stmt_, index));
}

Result<void, StoreError> Statement::bind_optional_text(int index,
                                                       std::optional<std::string_view> value) {
  if (!value.has_value()) return bind_null(index);
  return bind_text(index, *value);
}

Result<bool, StoreError> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_of(sqlite3_db_handle(stmt_)));
}

// Steps to the end and discards the rows. It does not reset the statement; that is left to the
// caller.
Result<void, StoreError> Statement::run() {
  for (;;) {
    TUQ_TRY(const bool row, step());
    if (!row) return Ok{};
  }
}

void Statement::reset() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bound values, so without this a reused statement would carry over old
  // parameters.
  sqlite3_clear_bindings(stmt_);
}

bool Statement::column_is_null(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::int64_t Statement::column_int64(int index) const {
  return sqlite3_column_int64(stmt_, index);
}

std::string Statement::column_text(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // Asked after the text call, which may convert the value: an integer 42 becomes "42" and the
  // size is 2. A NULL column and an empty text both give an empty string.
  const int size = sqlite3_column_bytes(stmt_, index);
  if (text == nullptr || size <= 0) return {};
  return std::string(text, static_cast<std::size_t>(size));
}

Blob Statement::column_blob(int index) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  // A zero-length blob comes back as a null pointer.
  if (data == nullptr || size <= 0) return {};
  return Blob(data, data + size);
}

}  // namespace tuq::store::sqlite
