/*
 * Keeps a ServerData in a SQLite database and writes back what differs. DataFile::open classifies
 * the path with look_at, builds a new database if there is none or carries over a JSON document,
 * then loads the result with read_all; DataFile::save runs write_changes in one transaction. Both
 * rely on Written, the copy of the small tables as the file holds them, and on the change notes in
 * each account's RecordTable, so these must stay in step with the file.
 */
#include "fake_server_db.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tuq::test::fake {
namespace {

constexpr std::string_view kFormat = "tuq-fake-server-db";
// read_all refuses any other version, so this has to change together with the tables in kSchema;
// otherwise a file with the old columns would pass the check and be read by the wrong positions.
constexpr std::int64_t kVersion = 1;
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

// STRICT tables: a row of the wrong type cannot be stored, so reading one
// back needs no checks of its own.
constexpr const char* kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value ANY NOT NULL) STRICT;
CREATE TABLE accounts(
  id INTEGER PRIMARY KEY, login_name TEXT NOT NULL UNIQUE, auth_hash TEXT NOT NULL,
  kdf_salt TEXT NOT NULL, wrap_salt TEXT NOT NULL, key_commit TEXT NOT NULL,
  commit_tag TEXT NOT NULL, key_version INTEGER NOT NULL, rec_salt TEXT NOT NULL,
  rec_commit TEXT NOT NULL, proof TEXT NOT NULL, server_seq INTEGER NOT NULL) STRICT;
CREATE TABLE records(
  account_id INTEGER NOT NULL, record_uuid TEXT NOT NULL, kind TEXT NOT NULL,
  payload TEXT NOT NULL, version INTEGER NOT NULL, updated_at INTEGER NOT NULL,
  deleted INTEGER NOT NULL, server_seq INTEGER NOT NULL,
  UNIQUE(account_id, record_uuid)) STRICT;
CREATE TABLE devices(
  id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL, uuid TEXT NOT NULL, name TEXT NOT NULL,
  platform TEXT NOT NULL, app_version TEXT NOT NULL, last_seen_at INTEGER NOT NULL,
  revoked INTEGER NOT NULL) STRICT;
CREATE TABLE tokens(
  token TEXT PRIMARY KEY, account_id INTEGER NOT NULL, device_id INTEGER NOT NULL,
  recovery INTEGER NOT NULL, revoked INTEGER NOT NULL) STRICT;
)sql";

// One prepared statement; parameters are 1-based and always bound, never
// spliced into the SQL.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the value may be a
    // temporary. After an earlier error the bind is skipped, and a chain of calls keeps its first
    // error.
    if (ok() && sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK) {
      fail();
    }
    return *this;
  }
  Statement& i64(int index, std::int64_t value) {
    if (ok() && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail();
    return *this;
  }
  // Steps once: true while a row is ready.
  bool row() {
    if (!ok()) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // The end of the rows and an error both answer false, so a loop over row() must be followed by
    // a check of ok(); otherwise a read cut short would pass for a complete table.
    if (rc != SQLITE_DONE) fail();
    return false;
  }
  // Runs a statement that returns no rows and makes it ready to bind again.
  void run() {
    while (row()) {
    }
    // Without the reset, SQLite would refuse the next bind on this statement as misuse. Clearing
    // the bindings keeps one row's values from reaching the next.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::string column_text(int index) const {
    // The text is asked for before its size, so that sqlite3_column_bytes counts the UTF-8 form.
    // Using that size keeps a NUL inside a value; an SQL NULL becomes an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return p == nullptr ? std::string() : std::string(p, sqlite3_column_bytes(stmt_, index));
  }
  std::int64_t column_i64(int index) const { return sqlite3_column_int64(stmt_, index); }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void fail() {
    if (error_.empty()) error_ = sqlite3_errmsg(db_);
    if (error_.empty()) error_ = "sqlite error";
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string error_;
};

// The small tables as the file holds them; the records are not copied.
struct Written {
  std::map<std::int64_t, AccountState> accounts;  // by id
  std::map<std::int64_t, Device> devices;
  std::map<std::string, Token> tokens;
  // The counters start at 1, so -1 differs from them and a new file gets both meta rows, which
  // read_all requires.
  std::int64_t next_account_id = -1;  // -1: not written yet
  std::int64_t next_device_id = -1;
};

bool exec(sqlite3* db, const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

sqlite3* open_db(const std::string& path, int flags, std::string& error) {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_NOMUTEX drops SQLite's own locking of the connection, so one handle must not be
  // used from two threads at the same time.
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

// Writes, inside the caller's transaction, every difference between `data`
// and `written`, and brings `written` up to date only when all succeeded.
bool write_changes(sqlite3* db, ServerData& data, Written& written, std::string& error) {
  Written next;
  Statement drop_account(db, "DELETE FROM accounts WHERE id = ?1");
  Statement drop_records(db, "DELETE FROM records WHERE account_id = ?1");
  Statement put_account(db,
                        "INSERT OR REPLACE INTO accounts VALUES "
                        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  Statement put_record(db,
                       "INSERT OR REPLACE INTO records VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  Statement drop_device(db, "DELETE FROM devices WHERE id = ?1");
  Statement put_device(db,
                       "INSERT OR REPLACE INTO devices VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  Statement drop_token(db, "DELETE FROM tokens WHERE token = ?1");
  Statement put_token(db, "INSERT OR REPLACE INTO tokens VALUES (?1, ?2, ?3, ?4, ?5)");
  Statement put_meta(db, "INSERT OR REPLACE INTO meta VALUES (?1, ?2)");

  for (auto& [name, account] : data.accounts)
    next.accounts[account.state.id] = account.state;
  // Gone first, so that an account that took the login name of a dropped one
  // does not meet it in the unique index.
  for (const auto& [id, state] : written.accounts) {
    if (next.accounts.count(id) != 0) continue;
    drop_account.i64(1, id).run();
    // No foreign key ties records to accounts, so their rows must be deleted here. If they stayed,
    // read_all would fail on a record of no account.
    drop_records.i64(1, id).run();
  }
  for (auto& [name, account] : data.accounts) {
    const AccountState& s = account.state;
    auto was = written.accounts.find(s.id);
    if (was == written.accounts.end() || !(was->second == s)) {
      put_account.i64(1, s.id)
          .text(2, s.login_name)
          .text(3, s.auth_hash)
          .text(4, s.kdf_salt)
          .text(5, s.wrap_salt)
          .text(6, s.key_commit)
          .text(7, s.commit_tag)
          .i64(8, s.key_version)
          .text(9, s.rec_salt)
          .text(10, s.rec_commit)
          .text(11, s.proof)
          .i64(12, s.server_seq)
          .run();
    }
    // Taking the notes empties them, so a failure after this point cannot be retried from memory.
    RecordTable::Changes changes = account.records.take_changes();
    // The deletion comes before the puts, matching how the notes are made: put A, clear, put B
    // leaves cleared true and only B listed, so the account's old rows go and B alone is inserted.
    if (changes.cleared) drop_records.i64(1, s.id).run();
    for (const std::string& uuid : changes.put) {
      const RecordState* r = account.records.find(uuid);
      if (r == nullptr) continue;
      put_record.i64(1, s.id)
          .text(2, r->record_uuid)
          .text(3, r->kind)
          .text(4, r->payload)
          .i64(5, r->version)
          .i64(6, r->updated_at)
          .i64(7, r->deleted ? 1 : 0)
          .i64(8, r->server_seq)
          .run();
    }
  }
  for (const auto& [id, d] : written.devices) {
    if (data.devices.count(id) == 0) drop_device.i64(1, id).run();
  }
  for (const auto& [id, d] : data.devices) {
    auto was = written.devices.find(id);
    if (was != written.devices.end() && was->second == d) continue;
    put_device.i64(1, id)
        .i64(2, d.account_id)
        .text(3, d.state.uuid)
        .text(4, d.state.name)
        .text(5, d.state.platform)
        .text(6, d.state.app_version)
        .i64(7, d.state.last_seen_at)
        .i64(8, d.state.revoked ? 1 : 0)
        .run();
  }
  for (const auto& [token, t] : written.tokens) {
    if (data.tokens.count(token) == 0) drop_token.text(1, token).run();
  }
  for (const auto& [token, t] : data.tokens) {
    auto was = written.tokens.find(token);
    if (was != written.tokens.end() && was->second == t) continue;
    put_token.text(1, token)
        .i64(2, t.account_id)
        .i64(3, t.device_id)
        .i64(4, t.recovery ? 1 : 0)
        .i64(5, t.revoked ? 1 : 0)
        .run();
  }
  if (data.next_account_id != written.next_account_id) {
    put_meta.text(1, "next_account_id").i64(2, data.next_account_id).run();
  }
  if (data.next_device_id != written.next_device_id) {
    put_meta.text(1, "next_device_id").i64(2, data.next_device_id).run();
  }
  // A Statement keeps its first error, so one look at the end covers the work above. Rows written
  // before a failure are still in the open transaction, and undoing them is left to the caller.
  for (const Statement* s : {&drop_account, &drop_records, &put_account, &put_record, &drop_device,
                             &put_device, &drop_token, &put_token, &put_meta}) {
    if (!s->ok()) {
      error = s->error();
      return false;
    }
  }
  next.devices = data.devices;
  next.tokens = data.tokens;
  next.next_account_id = data.next_account_id;
  next.next_device_id = data.next_device_id;
  // This happens before the caller's COMMIT. Should that fail, written would claim rows the file
  // lacks, until save reads the file back.
  written = std::move(next);
  return true;
}

// Reads the whole file into `out` and `written`.
bool read_all(sqlite3* db, ServerData& out, Written& written, std::string& error) {
  // Everything is read into locals and handed over at the end, so a failure on the way leaves out
  // and written untouched.
  ServerData data;
  std::string format;
  std::int64_t version = 0;
  // The flags tell a missing counter from one that holds its default of 1. Starting again at 1
  // beside existing accounts would hand out ids already in use.
  bool has_account_id = false, has_device_id = false;
  {
    Statement meta(db, "SELECT key, value FROM meta");
    while (meta.row()) {
      const std::string key = meta.column_text(0);
      if (key == "format") format = meta.column_text(1);
      if (key == "version") version = meta.column_i64(1);
      if (key == "next_account_id") {
        data.next_account_id = meta.column_i64(1);
        has_account_id = true;
      }
      if (key == "next_device_id") {
        data.next_device_id = meta.column_i64(1);
        has_device_id = true;
      }
    }
    if (!meta.ok()) {
      error = meta.error();
      return false;
    }
  }
  if (format != kFormat || version != kVersion || !has_account_id || !has_device_id) {
    error = "not a data file of this fake server (format " + format + ", version " +
            std::to_string(version) + ")";
    return false;
  }
  // Records name their owner by id, while ServerData is keyed by login name. The pointers stay
  // valid because std::map does not move its nodes on later insertions.
  std::map<std::int64_t, Account*> by_id;
  {
    // SELECT * ties the numbers below to the column order in kSchema. Columns count from 0 and
    // parameters from 1, so login_name is column 1 here and ?2 in write_changes.
    Statement accounts(db, "SELECT * FROM accounts");
    while (accounts.row()) {
      AccountState s;
      s.id = accounts.column_i64(0);
      s.login_name = accounts.column_text(1);
      s.auth_hash = accounts.column_text(2);
      s.kdf_salt = accounts.column_text(3);
      s.wrap_salt = accounts.column_text(4);
      s.key_commit = accounts.column_text(5);
      s.commit_tag = accounts.column_text(6);
      s.key_version = accounts.column_i64(7);
      s.rec_salt = accounts.column_text(8);
      s.rec_commit = accounts.column_text(9);
      s.proof = accounts.column_text(10);
      s.server_seq = accounts.column_i64(11);
      Account& a = data.accounts[s.login_name];
      a.state = s;
      by_id[s.id] = &a;
    }
    if (!accounts.ok()) {
      error = accounts.error();
      return false;
    }
  }
  {
    Statement records(db, "SELECT * FROM records");
    while (records.row()) {
      auto owner = by_id.find(records.column_i64(0));
      if (owner == by_id.end()) {
        error = "a record of no account";
        return false;
      }
      RecordState r;
      r.record_uuid = records.column_text(1);
      r.kind = records.column_text(2);
      r.payload = records.column_text(3);
      r.version = records.column_i64(4);
      r.updated_at = records.column_i64(5);
      r.deleted = records.column_i64(6) != 0;
      r.server_seq = records.column_i64(7);
      owner->second->records.put(std::move(r));
    }
    if (!records.ok()) {
      error = records.error();
      return false;
    }
  }
  {
    Statement devices(db, "SELECT * FROM devices");
    while (devices.row()) {
      Device d;
      d.state.id = devices.column_i64(0);
      d.account_id = devices.column_i64(1);
      d.state.uuid = devices.column_text(2);
      d.state.name = devices.column_text(3);
      d.state.platform = devices.column_text(4);
      d.state.app_version = devices.column_text(5);
      d.state.last_seen_at = devices.column_i64(6);
      d.state.revoked = devices.column_i64(7) != 0;
      data.devices[d.state.id] = d;
    }
    if (!devices.ok()) {
      error = devices.error();
      return false;
    }
  }
  {
    Statement tokens(db, "SELECT * FROM tokens");
    while (tokens.row()) {
      // key_version has no column, so a token read back keeps 0 there.
      Token t;
      t.account_id = tokens.column_i64(1);
      t.device_id = tokens.column_i64(2);
      t.recovery = tokens.column_i64(3) != 0;
      t.revoked = tokens.column_i64(4) != 0;
      data.tokens[tokens.column_text(0)] = t;
    }
    if (!tokens.ok()) {
      error = tokens.error();
      return false;
    }
  }
  Written now;
  for (auto& [name, account] : data.accounts) {
    account.records.take_changes();  // what was just read is what the file holds
    now.accounts[account.state.id] = account.state;
  }
  now.devices = data.devices;
  now.tokens = data.tokens;
  now.next_account_id = data.next_account_id;
  now.next_device_id = data.next_device_id;
  out = std::move(data);
  written = std::move(now);
  return true;
}

// A new database at `path` holding `data`, on disk before it is closed.
bool create_db(const std::string& path, ServerData& data, std::string& error) {
  sqlite3* db = open_db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
  if (db == nullptr) return false;
  // Against an empty Written, the accounts, devices and tokens all count as new. Records come from
  // the change notes instead, so data must still hold the notes made when its records were put.
  Written nothing;
  const std::string header = "INSERT INTO meta VALUES ('format', '" + std::string(kFormat) +
                             "'), ('version', " + std::to_string(kVersion) + ");";
  // The chain stops at the first failure, so COMMIT runs only for a complete file. Without it,
  // closing the connection rolls the transaction back.
  const bool ok = exec(db, "BEGIN", error) && exec(db, kSchema, error) &&
                  exec(db, header.c_str(), error) && write_changes(db, data, nothing, error) &&
                  exec(db, "COMMIT", error);
  sqlite3_close(db);
  return ok;
}

// A rename is a change to the directory, so the directory itself is synced for the new name to
// survive a power loss. Failure is ignored, as the rename has already taken effect.
void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

enum class Found { missing, database, other };

// When existence cannot be determined this also returns missing, but with error set. The caller
// must look at error first, or it would build a new database over a file it could not see.
Found look_at(const std::string& path, std::string& head, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec) error = "cannot look at " + path + ": " + ec.message();
    return Found::missing;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  head = text.str();
  if (head.compare(0, kSqliteHeader.size(), kSqliteHeader) == 0) return Found::database;
  return Found::other;
}

}  // namespace

struct DataFile::Impl {
  std::string path;
  sqlite3* db = nullptr;
  Written written;
  ~Impl() { sqlite3_close(db); }
};

DataFile::DataFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DataFile::~DataFile() = default;

std::unique_ptr<DataFile> DataFile::open(const std::string& path, ServerData& out,
                                         std::string& error) {
  // look_at reports a failure only through a non-empty error, so text left from before would look
  // like one.
  error.clear();
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  // For data/fake.json this gives data/.fake.json.tmp. Sharing the directory keeps the rename
  // within one file system, where it replaces the old file in one step.
  const std::string temp = (dir / ("." + target.filename().string() + ".tmp")).string();
  std::string content;
  const Found found = look_at(path, content, error);
  if (!error.empty()) return nullptr;
  if (found != Found::database) {
    // Nothing yet, or the JSON document of an earlier build: the database is
    // built beside it and renamed over it, so the old file stays until the
    // new one is whole.
    ServerData carried;
    std::string why;
    if (found == Found::other && !decode_data(content, carried, why)) {
      error = path + " is damaged (" + why + ")";
      return nullptr;
    }
    std::error_code ignored;
    // A run that stopped before the rename may have left a finished database here, and creating
    // the tables in it again would fail.
    std::filesystem::remove(temp, ignored);
    if (!create_db(temp, carried, why) || std::rename(temp.c_str(), path.c_str()) != 0) {
      std::filesystem::remove(temp, ignored);
      error = "cannot create the data file " + path + (why.empty() ? "" : " (" + why + ")");
      return nullptr;
    }
    sync_directory(dir);
  }
  // A file just created goes through the same reading as an old one, so out and written come from
  // what the file holds.
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  std::string why;
  impl->db = open_db(path, SQLITE_OPEN_READWRITE, why);
  if (impl->db == nullptr || !read_all(impl->db, out, impl->written, why)) {
    error = path + " is damaged (" + why + ")";
    return nullptr;
  }
  return std::unique_ptr<DataFile>(new DataFile(std::move(impl)));
}

bool DataFile::save(ServerData& data, std::string& error) {
  sqlite3* db = impl_->db;
  if (exec(db, "BEGIN", error) && write_changes(db, data, impl_->written, error) &&
      exec(db, "COMMIT", error)) {
    return true;
  }
  std::string ignored;
  // Some errors make SQLite roll back by itself; autocommit is then on again and ROLLBACK would
  // only fail. Using ignored keeps the original cause in error.
  if (!sqlite3_get_autocommit(db)) exec(db, "ROLLBACK", ignored);
  // The change notes were taken: read the file back so that memory and the
  // file agree again.
  read_all(db, data, impl_->written, ignored);
  return false;
}

}  // namespace tuq::test::fake
