// The vault database at a realistic size: 10,000 records with ~400-byte
// sealed payloads and 80-byte search texts.
//
// Run by hand: ./build/bench/store_bench
// Each benchmark times our operation and a plain-SQLite baseline in the same
// iterations and reports `ratio` = ours / baseline (absolute times drift):
//   BM_ListRecords/none, /keyword  list_records against one plain prepared
//                                  SELECT of the records table (same filter,
//                                  same order, same columns read; each
//                                  result freed before the next is timed;
//                                  goal without a keyword: at most 1.2)
//   BM_StageChange1000             1,000 stage_change calls on a vault of
//                                  10,000 records, each its own transaction
//                                  as the entry commands call it, against the
//                                  same 1,000 changes made by hand on the
//                                  same vault: per change one transaction,
//                                  one prepared outbox INSERT with the
//                                  content hash, one UPDATE marking the row
//                                  dirty (1,000 commits on both sides)
//   BM_ApplyRemote5000/each        5,000 apply_remote calls, each on its own
//   BM_ApplyRemote5000/paged       the same in Store::transaction pages of 200
//                                  (one pulled page per transaction)
//                                  both against the same 5,000 rows inserted
//                                  by one prepared INSERT each, with the same
//                                  commits (one per row, one per 200 rows)
//   BM_OpenPayload1000             record::open_payload of 1,000 sealed
//                                  entries against aead::open + a plain raw
//                                  inflate + one plain nlohmann parse of the
//                                  same bytes (`ratio`, goal: at most 2), and
//                                  against aead::open + inflate alone
//                                  (`ratio_bare`)
// The database lives in $TUQ_BENCH_DIR, else the system temp directory (on
// disk, so commits pay for their sync as they do in the data directory).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>
#include <nlohmann/json.hpp>

#include "bench/sample_vault.hpp"
#include "tuq/crypto/aead.hpp"
#include "tuq/entry/payload.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/clock.hpp"
#include "tuq/store/sqlite.hpp"
#include "tuq/store/store.hpp"

namespace {

using tuq::store::Blob;
using tuq::store::content_hash;
using tuq::store::RecordPatch;
using tuq::store::RemoteRecord;
using tuq::store::Store;
using tuq::store::StoreError;
namespace sqlite = tuq::store::sqlite;
using Clock = std::chrono::steady_clock;
using tuq::bench::judge;

constexpr int kRecords = 10'000;
constexpr int kPayloadBytes = 400;
constexpr int kSearchBytes = 80;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "store_bench: %s failed\n", what);
    std::abort();
  }
}

template <class R>
void must(const R& r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "store_bench: %s: %s\n", what, r.error().display().c_str());
    std::abort();
  }
}

std::filesystem::path bench_root() {
  if (const char* dir = std::getenv("TUQ_BENCH_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::temp_directory_path();
}

// A fresh directory for one benchmark, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (bench_root() / "tuq-store-bench-XXXXXX").string();
    check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    dir_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  // Removes a database file and its journal.
  void remove(const std::string& name) const {
    std::error_code ec;
    std::filesystem::remove(dir_ / name, ec);
    std::filesystem::remove(dir_ / (name + "-journal"), ec);
  }

 private:
  std::filesystem::path dir_;
};

std::string uuid_of(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012d",
                static_cast<unsigned>(i) * 2654435761u, i);
  return buf;
}

// Realistic rows: random (sealed-looking) payloads and word-like search
// texts in which "user12" occurs in about 1% of the records.
std::vector<RemoteRecord> make_records(int count, int version = 1) {
  std::mt19937 rng(12345);
  std::vector<RemoteRecord> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    RemoteRecord r;
    r.record_uuid = uuid_of(i);
    r.kind = i % 3 == 0 ? "login" : (i % 3 == 1 ? "bank" : "note");
    r.payload_blob.resize(kPayloadBytes + static_cast<int>(rng() % 32));
    for (auto& b : r.payload_blob)
      b = static_cast<std::uint8_t>(rng());
    r.version = version;
    r.updated_at = 1'700'000'000'000 + i * 1000;
    std::string search = "Account " + std::to_string(i) + " user" + std::to_string(i) +
                         "@example.com shop.example.org Login Notes";
    while (static_cast<int>(search.size()) < kSearchBytes)
      search += " lorem";
    search.resize(kSearchBytes);
    r.search_text = std::move(search);
    out.push_back(std::move(r));
  }
  return out;
}

Store open_store(const std::string& path) {
  auto s = Store::open(path);
  must(s, "open");
  return std::move(s).value();
}

sqlite::Connection open_raw(const std::string& path) {
  auto c = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  must(c, "open raw");
  return std::move(c).value();
}

// The baseline: the rows by one prepared INSERT, a transaction per `per_commit` rows (all
// in one by default).
void plain_insert(sqlite::Connection& c, const std::vector<RemoteRecord>& rows,
                  const std::vector<std::string>& hashes, std::size_t per_commit = SIZE_MAX) {
  auto st = sqlite::Statement::prepare(
      c.get(),
      "INSERT INTO records (record_uuid, kind, payload_blob, version, updated_at, deleted,"
      " sync_state, search_text, local_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'synced', ?7, ?8)");
  must(st, "prepare");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RemoteRecord& r = rows[i];
    if (i % per_commit == 0) must(c.exec("BEGIN"), "begin");
    must(st->bind_text(1, r.record_uuid), "bind");
    must(st->bind_text(2, r.kind), "bind");
    must(st->bind_blob(3, r.payload_blob), "bind");
    must(st->bind_int64(4, r.version), "bind");
    must(st->bind_int64(5, r.updated_at), "bind");
    must(st->bind_bool(6, r.deleted), "bind");
    must(st->bind_text(7, r.search_text), "bind");
    must(st->bind_text(8, hashes[i]), "bind");
    must(st->run(), "insert");
    st->reset();
    if ((i + 1) % per_commit == 0 || i + 1 == rows.size()) must(c.exec("COMMIT"), "commit");
  }
}

std::vector<std::string> hashes_of(const std::vector<RemoteRecord>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows)
    out.push_back(content_hash(r.payload_blob));
  return out;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(benchmark::State& state, double ours_ms, double base_ms) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours_ms / n;
  state.counters["baseline_ms"] = base_ms / n;
  state.counters["ratio"] = base_ms > 0 ? ours_ms / base_ms : 0;
}

// A 10,000-record vault with 50 pending changes, built once.
struct Vault {
  ScratchDir dir;
  std::string path = dir.file("tuq.db");
  Store store = open_store(path);
  Vault() {
    const auto rows = make_records(kRecords);
    must(store.transaction([&](Store& s) -> tuq::Result<void, StoreError> {
      for (const auto& r : rows)
        TUQ_TRY_VOID(s.apply_remote(r));
      for (int i = 0; i < 50; ++i) {
        RecordPatch p{rows[static_cast<std::size_t>(i * 7)].record_uuid,
                      "login",
                      rows[static_cast<std::size_t>(i * 7)].payload_blob,
                      rows[static_cast<std::size_t>(i * 7)].search_text,
                      false,
                      std::nullopt};
        TUQ_TRY_VOID(s.stage_change(p));
      }
      return tuq::Ok{};
    }),
         "fill");
  }
};

Vault& vault() {
  static Vault v;
  return v;
}

void BM_ListRecords(benchmark::State& state) {
  const bool with_keyword = state.range(0) != 0;
  Vault& v = vault();
  sqlite::Connection raw = open_raw(v.path);
  auto plain = sqlite::Statement::prepare(
      raw.get(),
      "SELECT record_uuid, kind, payload_blob, version, updated_at, deleted, sync_state,"
      " search_text, local_hash FROM records WHERE deleted = 0"
      " AND (?1 IS NULL OR instr(lower(search_text), lower(?1)) > 0)"
      " ORDER BY updated_at DESC, record_uuid ASC");
  must(plain, "prepare");
  const std::optional<std::string_view> keyword =
      with_keyword ? std::optional<std::string_view>("USER12") : std::nullopt;
  double ours = 0, base = 0;
  std::size_t listed = 0;
  for (auto _ : state) {
    // Each result is freed before the other call is timed, so that neither
    // pays for the other's memory.
    {
      const auto t0 = Clock::now();
      auto list = v.store.list_records(keyword, std::nullopt, false);
      ours += ms_since(t0);
      must(list, "list");
      listed = list->size();
      benchmark::DoNotOptimize(list);
    }

    const auto t0 = Clock::now();
    must(plain->bind_optional_text(1, keyword), "bind");
    std::vector<tuq::store::LocalRecord> rows;
    for (;;) {
      auto row = plain->step();
      must(row, "step");
      if (!*row) break;
      tuq::store::LocalRecord r;
      r.record_uuid = plain->column_text(0);
      r.kind = plain->column_text(1);
      r.payload_blob = plain->column_blob(2);
      r.version = plain->column_int64(3);
      r.updated_at = plain->column_int64(4);
      r.deleted = plain->column_bool(5);
      r.sync_state = tuq::store::parse_sync_state(plain->column_text(6));
      r.search_text = plain->column_text(7);
      r.local_hash = plain->column_text(8);
      rows.push_back(std::move(r));
    }
    plain->reset();
    base += ms_since(t0);
    benchmark::DoNotOptimize(rows);
  }
  state.counters["listed"] = static_cast<double>(listed);
  report(state, ours, base);
  if (!with_keyword) judge(state, 1.2);
}
BENCHMARK(BM_ListRecords)->ArgName("keyword")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor of one entry command's change: its own transaction, the outbox
// row written with its content hash, the records row marked dirty.
void plain_stage(sqlite::Connection& c, sqlite::Statement& outbox, sqlite::Statement& dirty,
                 const RemoteRecord& r, std::int64_t now) {
  must(c.exec("BEGIN"), "begin");
  must(outbox.bind_text(1, r.record_uuid), "bind");
  must(outbox.bind_text(2, r.kind), "bind");
  must(outbox.bind_blob(3, r.payload_blob), "bind");
  must(outbox.bind_int64(4, r.version), "bind");
  must(outbox.bind_int64(5, now), "bind");
  must(outbox.bind_bool(6, r.deleted), "bind");
  must(outbox.bind_text(7, r.search_text), "bind");
  must(outbox.bind_text(8, content_hash(r.payload_blob)), "bind");
  must(outbox.bind_int64(9, now), "bind");
  must(outbox.run(), "outbox");
  outbox.reset();
  must(dirty.bind_text(1, r.record_uuid), "bind");
  must(dirty.run(), "dirty");
  dirty.reset();
  must(c.exec("COMMIT"), "commit");
}

void BM_StageChange1000(benchmark::State& state) {
  ScratchDir dir;
  const auto rows = make_records(kRecords);
  const auto hashes = hashes_of(rows);
  double ours = 0, base = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dir.remove("ours.db");
    dir.remove("base.db");
    Store store = open_store(dir.file("ours.db"));
    {
      sqlite::Connection raw = open_raw(dir.file("ours.db"));
      plain_insert(raw, rows, hashes);
    }
    { Store base_schema = open_store(dir.file("base.db")); }
    sqlite::Connection base_raw = open_raw(dir.file("base.db"));
    plain_insert(base_raw, rows, hashes);
    auto outbox = sqlite::Statement::prepare(
        base_raw.get(),
        "INSERT INTO outbox (record_uuid, kind, payload_blob, base_version, updated_at, deleted,"
        " search_text, local_hash, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    must(outbox, "prepare");
    auto dirty = sqlite::Statement::prepare(
        base_raw.get(), "UPDATE records SET sync_state = 'dirty' WHERE record_uuid = ?1");
    must(dirty, "prepare");
    std::vector<RemoteRecord> edits(rows.begin(), rows.begin() + 1000);
    for (auto& e : edits)
      e.payload_blob[0] ^= 0xff;
    state.ResumeTiming();

    auto t0 = Clock::now();
    for (const auto& e : edits) {
      RecordPatch p{e.record_uuid, e.kind, e.payload_blob, e.search_text, false, std::nullopt};
      must(store.stage_change(p), "stage");
    }
    ours += ms_since(t0);

    t0 = Clock::now();
    const std::int64_t now = tuq::store::sync::now();
    for (const auto& e : edits)
      plain_stage(base_raw, *outbox, *dirty, e, now);
    base += ms_since(t0);
  }
  report(state, ours, base);
}
BENCHMARK(BM_StageChange1000)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_ApplyRemote5000(benchmark::State& state) {
  const bool paged = state.range(0) != 0;
  ScratchDir dir;
  const auto rows = make_records(5000);
  const auto hashes = hashes_of(rows);
  double ours = 0, base = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dir.remove("ours.db");
    dir.remove("base.db");
    Store store = open_store(dir.file("ours.db"));
    { Store base_schema = open_store(dir.file("base.db")); }
    sqlite::Connection base_raw = open_raw(dir.file("base.db"));
    state.ResumeTiming();

    auto t0 = Clock::now();
    if (paged) {
      for (std::size_t start = 0; start < rows.size(); start += 200) {
        must(store.transaction([&](Store& s) -> tuq::Result<void, StoreError> {
          for (std::size_t i = start; i < start + 200 && i < rows.size(); ++i) {
            TUQ_TRY_VOID(s.apply_remote(rows[i]));
          }
          return tuq::Ok{};
        }),
             "page");
      }
    } else {
      for (const auto& r : rows)
        must(store.apply_remote(r), "apply");
    }
    ours += ms_since(t0);

    // The same commits as ours: one per row, or one per page of 200.
    t0 = Clock::now();
    plain_insert(base_raw, rows, hashes, paged ? 200 : 1);
    base += ms_since(t0);
  }
  report(state, ours, base);
}
BENCHMARK(BM_ApplyRemote5000)
    ->ArgName("paged")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// A plain raw inflate: a fresh stream with the default allocator, output
// grown as needed.
std::string plain_inflate(std::span<const std::uint8_t> in) {
  z_stream z{};
  check(inflateInit2(&z, -15) == Z_OK, "inflateInit2");
  std::string out(in.size() * 4 + 256, '\0');
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(out.size() - used);
    const int rc = inflate(&z, Z_NO_FLUSH);
    used = out.size() - z.avail_out;
    if (rc == Z_STREAM_END) break;
    check(rc == Z_OK || rc == Z_BUF_ERROR, "inflate");
  }
  inflateEnd(&z);
  out.resize(used);
  return out;
}

void BM_OpenPayload1000(benchmark::State& state) {
  const tuq::crypto::VaultKey key = tuq::crypto::VaultKey::generate();
  const auto rows = tuq::bench::sealed_records(key, 1000);
  std::vector<std::string> contexts;
  for (const auto& r : rows)
    contexts.push_back(tuq::entry::EntryPayload::aad(r.record_uuid, tuq::entry::EntryKind::Login));
  double ours = 0, base = 0, bare = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const auto& r : rows) {
      auto p = tuq::entry::record::open_payload(key, r.payload_blob, r.record_uuid,
                                                tuq::entry::EntryKind::Login);
      check(p.ok(), "open_payload");
      benchmark::DoNotOptimize(p);
    }
    ours += ms_since(t0);

    t0 = Clock::now();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto plain = tuq::crypto::aead::open(key.bytes(), rows[i].payload_blob, contexts[i]);
      check(plain.ok(), "aead::open");
      const std::string text = plain_inflate(std::span(plain->bytes()).subspan(1));
      auto parsed = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(parsed);
    }
    base += ms_since(t0);

    t0 = Clock::now();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto plain = tuq::crypto::aead::open(key.bytes(), rows[i].payload_blob, contexts[i]);
      check(plain.ok(), "aead::open");
      const std::string text = plain_inflate(std::span(plain->bytes()).subspan(1));
      benchmark::DoNotOptimize(text);
    }
    bare += ms_since(t0);
  }
  report(state, ours, base);
  state.counters["bare_ms"] = bare / static_cast<double>(state.iterations());
  state.counters["ratio_bare"] = bare > 0 ? ours / bare : 0;
  judge(state, 2);
}
BENCHMARK(BM_OpenPayload1000)->Unit(benchmark::kMillisecond);

}  // namespace
