// First sync of a large vault: SyncEngine::sync pulling 5,000 records from
// the in-memory fake server into an empty store, against the same 5,000 rows
// inserted by one plain prepared INSERT in one transaction, both in the same
// iterations. Reports `ratio` = sync / plain insert (goal: at most 3); the
// absolute times drift between machines. Each pulled page is committed on its
// own (25 commits), so on a disk with slow syncs the commits dominate:
// `paged_ratio` compares with the same plain INSERTs committed in pages of
// 200, which shows what the engine adds over that floor.
//
// BM_FirstSyncThenRebuild: the same first sync of 5,000 real sealed entries
// followed by the search-text rebuild a round runs after a pull, each part
// against its floor: `sync_ratio` over the plain INSERTs committed in pages
// of 200, `rebuild_ratio` over opening the payloads and writing their texts
// by one plain UPDATE each in transactions of 200, `ratio` for the whole.
//
// Run by hand: ./build/bench/sync_bench
// The databases live in $TUQ_BENCH_DIR, else the system temp directory (on
// disk, so commits pay for their sync as they do in the data directory).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/sample_vault.hpp"
#include "lib/store/tests/sync_fake_api.hpp"
#include "tuq/base/diag.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/client/session.hpp"
#include "tuq/client/sync_round.hpp"
#include "tuq/store/sqlite.hpp"
#include "tuq/store/store.hpp"
#include "tuq/store/sync_base64.hpp"
#include "tuq/store/sync_engine.hpp"

namespace {

using tuq::store::Blob;
using tuq::store::Store;
namespace sqlite = tuq::store::sqlite;
namespace sync = tuq::store::sync;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 5'000;
constexpr int kPayloadBytes = 400;

template <class R>
void must(const R& r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "sync_bench: %s failed\n", what);
    std::abort();
  }
}

// A temporary directory removed again at the end of its scope.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    const char* base = std::getenv("TUQ_BENCH_DIR");
    std::string tmpl =
        std::string(base && *base ? base : std::filesystem::temp_directory_path().c_str()) +
        "/tuq-sync-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
};

// A server holding 5,000 records of sealed-payload size, as another device
// would have uploaded them.
sync::testing::FakeSyncApi make_server() {
  std::mt19937_64 rng(42);
  sync::testing::FakeSyncApi server;
  for (int i = 0; i < kRecords; ++i) {
    Blob payload(kPayloadBytes);
    for (auto& b : payload)
      b = static_cast<std::uint8_t>(rng());
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012d", i * 2654435761u, i);
    server.put(uuid, "login", payload);
  }
  return server;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The baseline: the rows the pull writes, by one prepared INSERT per row in
// one transaction on a fresh database of the same schema.
void plain_insert(const std::string& path, const std::vector<tuq::store::RemoteRecord>& rows,
                  std::size_t per_commit, double& ms) {
  auto store = Store::open(path);  // creates the schema
  must(store, "open");
  auto c = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE);
  must(c, "open baseline");
  const auto t0 = Clock::now();
  auto st = sqlite::Statement::prepare(
      c->get(),
      "INSERT INTO records (record_uuid, kind, payload_blob, version, updated_at, deleted,"
      " sync_state, search_text, local_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'synced', ?7, ?8)");
  must(st, "prepare");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (i % per_commit == 0) must(c->exec("BEGIN"), "begin");
    must(st->bind_text(1, r.record_uuid), "bind");
    must(st->bind_text(2, r.kind), "bind");
    must(st->bind_blob(3, r.payload_blob), "bind");
    must(st->bind_int64(4, r.version), "bind");
    must(st->bind_int64(5, r.updated_at), "bind");
    must(st->bind_bool(6, r.deleted), "bind");
    must(st->bind_text(7, r.search_text), "bind");
    must(st->bind_text(8, tuq::store::content_hash(r.payload_blob)), "bind");
    must(st->run(), "insert");
    st->reset();
    if ((i + 1) % per_commit == 0 || i + 1 == rows.size()) must(c->exec("COMMIT"), "commit");
  }
  ms += ms_since(t0);
}

void first_sync(const std::string& path, sync::testing::FakeSyncApi& server, double& ms) {
  auto store = Store::open(path);
  must(store, "open");
  sync::DirectSyncStore direct(*store);
  const auto t0 = Clock::now();
  auto summary = sync::SyncEngine(direct, server).sync();
  must(summary, "sync");
  ms += ms_since(t0);
  if (summary->pulled != static_cast<std::uint64_t>(kRecords)) std::abort();
}

void BM_FirstSyncOverPlainInsert(benchmark::State& state) {
  auto server = make_server();
  std::vector<tuq::store::RemoteRecord> rows;
  for (const auto& [uuid, r] : server.records()) {
    rows.push_back({uuid, r.kind, sync::decode_base64(r.payload).value(), r.version, r.updated_at,
                    r.deleted, ""});
  }
  double ours = 0, base = 0, paged = 0;
  bool ours_first = false;
  int round = 0;
  for (auto _ : state) {
    ScratchDir dir;
    // Alternate the order so neither side always runs on a warm cache.
    for (int i = 0; i < 2; ++i) {
      const std::string path = dir.path + "/" + std::to_string(round++) + ".db";
      if (ours_first == (i == 0)) {
        first_sync(path, server, ours);
      } else {
        plain_insert(path, rows, rows.size(), base);
      }
    }
    plain_insert(dir.path + "/" + std::to_string(round++) + ".db", rows,
                 sync::SyncEngine::kPageLimit, paged);
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sync_ms"] = ours / n;
  state.counters["plain_insert_ms"] = base / n;
  state.counters["plain_paged_ms"] = paged / n;
  state.counters["ratio"] = base > 0 ? ours / base : 0;
  state.counters["paged_ratio"] = paged > 0 ? ours / paged : 0;
}
BENCHMARK(BM_FirstSyncOverPlainInsert)->Unit(benchmark::kMillisecond)->Iterations(8);

// The rebuild as a round runs it after pulling: batch by batch, the session
// lock and the store lock taken for each batch.
void rebuild_after_pull(tuq::client::AppState& app) {
  auto changed = app.rebuild_indexes();
  must(changed, "rebuild");
  if (*changed != kRecords) std::abort();
}

void BM_FirstSyncThenRebuild(benchmark::State& state) {
  const tuq::crypto::VaultKey key = tuq::crypto::VaultKey::generate();
  const auto rows = tuq::bench::sealed_records(key, kRecords);
  sync::testing::FakeSyncApi server;
  for (const auto& r : rows)
    server.put(r.record_uuid, r.kind, r.payload_blob);
  double sync_ms = 0, rebuild_ms = 0, insert_floor = 0, rebuild_floor = 0;
  int round = 0;
  for (auto _ : state) {
    ScratchDir dir;
    const std::string ours = dir.path + "/" + std::to_string(round++) + ".db";
    {
      auto store = Store::open(ours);
      must(store, "open");
      tuq::client::AppState app(std::move(store).value(), "https://bench.invalid");
      must(app.set_session(tuq::client::Session::with_key_version("bench", "https://bench.invalid",
                                                                  key.duplicate(), 1)),
           "session");
      sync::LockedSyncStore locked(app.store_mutex());
      auto t0 = Clock::now();
      auto summary = sync::SyncEngine(locked, server).sync();
      must(summary, "sync");
      sync_ms += ms_since(t0);
      if (summary->pulled != static_cast<std::uint64_t>(kRecords)) std::abort();
      t0 = Clock::now();
      rebuild_after_pull(app);
      rebuild_ms += ms_since(t0);
    }
    const std::string floor = dir.path + "/" + std::to_string(round++) + ".db";
    plain_insert(floor, rows, sync::SyncEngine::kPageLimit, insert_floor);
    const auto t0 = Clock::now();
    if (tuq::bench::floor_rebuild(floor, key) != kRecords) std::abort();
    rebuild_floor += ms_since(t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sync_ms"] = sync_ms / n;
  state.counters["rebuild_ms"] = rebuild_ms / n;
  state.counters["sync_floor_ms"] = insert_floor / n;
  state.counters["rebuild_floor_ms"] = rebuild_floor / n;
  state.counters["sync_ratio"] = insert_floor > 0 ? sync_ms / insert_floor : 0;
  state.counters["rebuild_ratio"] = rebuild_floor > 0 ? rebuild_ms / rebuild_floor : 0;
  const double floor_total = insert_floor + rebuild_floor;
  state.counters["ratio"] = floor_total > 0 ? (sync_ms + rebuild_ms) / floor_total : 0;
}
BENCHMARK(BM_FirstSyncThenRebuild)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
