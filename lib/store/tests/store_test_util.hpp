#pragma once
// Helpers for the vault database tests: a fresh database file in its own
// temporary directory, a second raw connection to it (for triggers and for
// looking at the tables behind the Store's back), and a byte-exact dump of
// every table.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tuq/base/hex.hpp"
#include "tuq/store/sqlite.hpp"
#include "tuq/store/store.hpp"

namespace tuq::store::store_test {

inline Blob bytes(std::string_view text) {
  return Blob(text.begin(), text.end());
}

inline std::string uuid_n(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", i);
  return buf;
}

// Memory-backed when the machine has it: every commit of a file database
// syncs to disk, which would make the suite slow without testing anything
// more.
inline std::filesystem::path scratch_root() {
  std::error_code ec;
  const std::filesystem::path shm = "/dev/shm";
  if (std::filesystem::is_directory(shm, ec) && access(shm.c_str(), W_OK) == 0) return shm;
  return std::filesystem::temp_directory_path();
}

// A database file in a directory of its own, removed afterwards.
class StoreFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (scratch_root() / "tuq-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = (std::filesystem::path(dir_) / "tuq.db").string();
  }
  void TearDown() override {
    raw_ = sqlite::Connection();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Store open_store() {
    auto s = Store::open(path_);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().display());
    return std::move(s).value();
  }

  // A second connection to the same file.
  sqlite::Connection& raw() {
    if (!raw_) {
      auto c = sqlite::Connection::open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      EXPECT_TRUE(c.ok());
      raw_ = std::move(c).value();
    }
    return raw_;
  }

  void exec(const std::string& sql) {
    auto r = raw().exec(sql.c_str());
    ASSERT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error().message());
  }

  // One text value from the second connection ("NULL" for NULL).
  std::string query_text(const std::string& sql) {
    auto s = sqlite::Statement::prepare(raw().get(), sql);
    EXPECT_TRUE(s.ok()) << sql;
    if (!s.ok()) return {};
    auto row = s->step();
    EXPECT_TRUE(row.ok() && *row) << sql;
    if (!row.ok() || !*row) return {};
    return s->column_is_null(0) ? "NULL" : s->column_text(0);
  }

  // Every row of every table, with storage classes and blob bytes in hex.
  std::string dump() {
    std::string out;
    for (const char* table : {"meta", "records", "outbox", "conflicts", "sqlite_sequence"}) {
      out += "== ";
      out += table;
      out += "\n";
      auto s = sqlite::Statement::prepare(raw().get(),
                                          std::string("SELECT * FROM ") + table + " ORDER BY 1");
      if (!s.ok()) {
        out += "(missing)\n";
        continue;
      }
      for (;;) {
        auto row = s->step();
        EXPECT_TRUE(row.ok());
        if (!row.ok() || !*row) break;
        const int n = sqlite3_column_count(s->get());
        for (int i = 0; i < n; ++i) {
          switch (sqlite3_column_type(s->get(), i)) {
            case SQLITE_NULL:
              out += "null";
              break;
            case SQLITE_INTEGER:
              out += "i" + std::to_string(s->column_int64(i));
              break;
            case SQLITE_BLOB: {
              out += "x'" + hex::encode(s->column_blob(i)) + "'";
              break;
            }
            default:
              out += "t'" + s->column_text(i) + "'";
          }
          out += "|";
        }
        out += "\n";
      }
    }
    return out;
  }

  std::string dir_;
  std::string path_;
  sqlite::Connection raw_;
};

inline RecordPatch patch(const std::string& uuid, std::string_view payload, std::string search = "",
                         bool deleted = false,
                         std::optional<std::int64_t> updated_at = std::nullopt,
                         std::string kind = "login") {
  RecordPatch p;
  p.record_uuid = uuid;
  p.kind = std::move(kind);
  p.payload_blob = bytes(payload);
  p.search_text = std::move(search);
  p.deleted = deleted;
  p.updated_at = updated_at;
  return p;
}

inline RemoteRecord remote(const std::string& uuid, std::string_view payload, std::int64_t version,
                           std::int64_t updated_at = 1000, std::string search = "",
                           bool deleted = false, std::string kind = "login") {
  RemoteRecord r;
  r.record_uuid = uuid;
  r.kind = std::move(kind);
  r.payload_blob = bytes(payload);
  r.version = version;
  r.updated_at = updated_at;
  r.deleted = deleted;
  r.search_text = std::move(search);
  return r;
}

}  // namespace tuq::store::store_test
