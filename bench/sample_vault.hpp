#pragma once
// Shared by the benchmarks: the verdict a goal-bearing benchmark prints,
// realistic sealed entries as another device would have uploaded them, and
// the floor that a search-text rebuild is measured against (open each
// payload, write its search text with one plain UPDATE, commit every 200
// rows).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tuq/crypto/vault_key.hpp"
#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/payload.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/model.hpp"
#include "tuq/store/sqlite.hpp"

namespace tuq::bench {

// States the goal beside the ratio and says in the output whether it was met.
inline void judge(benchmark::State& state, double goal) {
  const double ratio = state.counters["ratio"];
  state.counters["goal"] = goal;
  char label[80];
  std::snprintf(label, sizeof label,
                ratio <= goal ? "goal met (%.2f <= %.2f)" : "GOAL MISSED (%.2f > %.2f)", ratio,
                goal);
  state.SetLabel(label);
}

inline void must_ok(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench: %s failed\n", what);
    std::abort();
  }
}

inline std::string sample_uuid(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012d",
                static_cast<unsigned>(i) * 2654435761u, i);
  return buf;
}

// A login with the texts a user keeps: title, user name, address, password,
// notes and a tag.
inline entry::EntryPayload sample_entry(int i) {
  entry::EntryPayload p;
  p.uuid = sample_uuid(i);
  p.kind = entry::EntryKind::Login;
  p.title = "Account " + std::to_string(i) + " at shop.example.org";
  p.set_field(p.kind, "username", "user" + std::to_string(i) + "@example.com");
  p.set_field(p.kind, "password", "pw-" + std::to_string(i * 7919) + "-Xk3!q");
  p.set_field(p.kind, "url", "https://shop" + std::to_string(i % 50) + ".example.org/login");
  p.notes = "Security question: first pet. Recovery e-mail on file. Entry " + std::to_string(i);
  p.tags = {"shopping", "work"};
  p.created_at = 1'700'000'000'000 + i;
  p.updated_at = p.created_at;
  return p;
}

// One pulled record per sample entry: sealed, with an empty search text.
inline std::vector<store::RemoteRecord> sealed_records(const crypto::VaultKey& key, int count) {
  std::vector<store::RemoteRecord> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const entry::EntryPayload p = sample_entry(i);
    auto sealed = entry::record::seal_payload(key, p);
    must_ok(sealed.ok(), "seal");
    out.push_back({p.uuid, "login", std::move(sealed).value(), 1,
                   1'700'000'000'000 + static_cast<std::int64_t>(i) * 1000, false, ""});
  }
  return out;
}

// The floor of a rebuild on the database at `path`: read every record, open
// its payload, write its search text with one plain UPDATE, one transaction
// per 200 rows. Answers how many rows got a text; `longest_batch_ms`, when
// given, receives the longest of those transactions.
inline std::int64_t floor_rebuild(const std::string& path, const crypto::VaultKey& key,
                                  double* longest_batch_ms = nullptr) {
  auto conn = store::sqlite::Connection::open(path, SQLITE_OPEN_READWRITE);
  must_ok(conn.ok(), "open floor");
  auto read = store::sqlite::Statement::prepare(
      conn->get(), "SELECT record_uuid, kind, payload_blob FROM records");
  auto write = store::sqlite::Statement::prepare(
      conn->get(), "UPDATE records SET search_text = ?2 WHERE record_uuid = ?1");
  must_ok(read.ok() && write.ok(), "prepare floor");
  struct Row {
    std::string uuid, kind;
    store::Blob blob;
  };
  std::vector<Row> rows;
  for (;;) {
    auto more = read->step();
    must_ok(more.ok(), "read floor");
    if (!*more) break;
    rows.push_back({read->column_text(0), read->column_text(1), read->column_blob(2)});
  }
  read->reset();
  std::int64_t written = 0;
  auto batch_start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 200 == 0) {
      batch_start = std::chrono::steady_clock::now();
      must_ok(conn->exec("BEGIN").ok(), "begin floor");
    }
    auto payload = entry::record::open_payload(key, rows[i].blob, rows[i].uuid,
                                               entry::EntryKind::parse(rows[i].kind));
    must_ok(payload.ok(), "open payload");
    must_ok(write->bind_text(1, rows[i].uuid).ok(), "bind");
    must_ok(write->bind_text(2, payload->search_blob()).ok(), "bind");
    must_ok(write->run().ok(), "update floor");
    write->reset();
    written += sqlite3_changes(conn->get());
    if ((i + 1) % 200 == 0 || i + 1 == rows.size()) {
      must_ok(conn->exec("COMMIT").ok(), "commit");
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - batch_start;
      if (longest_batch_ms != nullptr)
        *longest_batch_ms = std::max(*longest_batch_ms, took.count());
    }
  }
  return written;
}

}  // namespace tuq::bench
