// First sync of a large vault: SyncEngine::sync pulling real sealed entries
// from the in-memory fake server into an empty store on disk, with the check
// the program runs on every pulled copy (tuq::client::sync::payload_check:
// the payload opens, a deletion is wiped, the search text comes from that
// one opening), against a one-pass floor in the same iterations: open each
// payload once and write its row with its search text by one plain prepared
// INSERT.
//
// BM_FirstSyncOverPlainInsert: 5,000 records through DirectSyncStore.
// `ratio` = sync / the floor in one transaction; each pulled page is
// committed on its own (25 commits), so on a disk with slow syncs the
// commits dominate: `paged_ratio` compares with the floor committed in pages
// of 200, which shows what the engine adds over that.
//
// BM_FirstSyncThenRebuild/records:N (5,000 and 50,000): the whole first sync
// as a round runs it, the store lock taken per call, followed by the
// search-text rebuild a round always runs (nothing is owed after a complete
// sync, so it is one query), against the floor committed in pages of 200.
// `ratio` for the whole, goal at most 1.3; a missed goal is printed.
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
constexpr double kGoal = 1.3;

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

// A server holding these records, as another device would have uploaded
// them.
sync::testing::FakeSyncApi server_of(const std::vector<tuq::store::RemoteRecord>& rows) {
  sync::testing::FakeSyncApi server;
  for (const auto& r : rows)
    server.put(r.record_uuid, r.kind, r.payload_blob);
  return server;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The floor: each payload opened once, its row written with its search
// text by one prepared INSERT, a transaction per `per_commit` rows, on a
// fresh database of the same schema.
void one_pass_floor(const std::string& path, const tuq::crypto::VaultKey& key,
                    const std::vector<tuq::store::RemoteRecord>& rows, std::size_t per_commit,
                    double& ms) {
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
    auto payload = tuq::entry::record::open_payload(key, r.payload_blob, r.record_uuid,
                                                    tuq::entry::EntryKind::parse(r.kind));
    must(payload, "open payload");
    must(st->bind_text(1, r.record_uuid), "bind");
    must(st->bind_text(2, r.kind), "bind");
    must(st->bind_blob(3, r.payload_blob), "bind");
    must(st->bind_int64(4, r.version), "bind");
    must(st->bind_int64(5, r.updated_at), "bind");
    must(st->bind_bool(6, r.deleted), "bind");
    must(st->bind_text(7, payload->search_blob()), "bind");
    must(st->bind_text(8, tuq::store::content_hash(r.payload_blob)), "bind");
    must(st->run(), "insert");
    st->reset();
    if ((i + 1) % per_commit == 0 || i + 1 == rows.size()) must(c->exec("COMMIT"), "commit");
  }
  ms += ms_since(t0);
}

void first_sync(const std::string& path, const tuq::crypto::VaultKey& key,
                sync::testing::FakeSyncApi& server, std::size_t count, double& ms) {
  auto store = Store::open(path);
  must(store, "open");
  sync::DirectSyncStore direct(*store);
  const auto t0 = Clock::now();
  auto summary = sync::SyncEngine(direct, server, tuq::client::sync::payload_check(&key)).sync();
  must(summary, "sync");
  ms += ms_since(t0);
  if (summary->pulled != count) std::abort();
}

void BM_FirstSyncOverPlainInsert(benchmark::State& state) {
  const tuq::crypto::VaultKey key = tuq::crypto::VaultKey::generate();
  const auto rows = tuq::bench::sealed_records(key, kRecords);
  auto server = server_of(rows);
  double ours = 0, base = 0, paged = 0;
  bool ours_first = false;
  int round = 0;
  for (auto _ : state) {
    ScratchDir dir;
    // Alternate the order so neither side always runs on a warm cache.
    for (int i = 0; i < 2; ++i) {
      const std::string path = dir.path + "/" + std::to_string(round++) + ".db";
      if (ours_first == (i == 0)) {
        first_sync(path, key, server, rows.size(), ours);
      } else {
        one_pass_floor(path, key, rows, rows.size(), base);
      }
    }
    one_pass_floor(dir.path + "/" + std::to_string(round++) + ".db", key, rows,
                   sync::SyncEngine::kPageLimit, paged);
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sync_ms"] = ours / n;
  state.counters["floor_ms"] = base / n;
  state.counters["floor_paged_ms"] = paged / n;
  state.counters["ratio"] = base > 0 ? ours / base : 0;
  state.counters["paged_ratio"] = paged > 0 ? ours / paged : 0;
}
BENCHMARK(BM_FirstSyncOverPlainInsert)->Unit(benchmark::kMillisecond)->Iterations(8);

// The rebuild a round always runs after its pull: batch by batch, the
// session lock and the store lock taken for each batch. After a complete
// first sync nothing is owed.
void rebuild_after_pull(tuq::client::AppState& app) {
  auto changed = app.rebuild_indexes();
  must(changed, "rebuild");
  if (*changed != 0) std::abort();
}

void BM_FirstSyncThenRebuild(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const tuq::crypto::VaultKey key = tuq::crypto::VaultKey::generate();
  const auto rows = tuq::bench::sealed_records(key, count);
  auto server = server_of(rows);
  double sync_ms = 0, rebuild_ms = 0, floor_ms = 0;
  int round = 0;
  bool ours_first = true;
  for (auto _ : state) {
    ScratchDir dir;
    // Alternate the order so neither side always runs on a warm cache.
    for (int i = 0; i < 2; ++i) {
      const std::string path = dir.path + "/" + std::to_string(round++) + ".db";
      if (ours_first != (i == 0)) {
        one_pass_floor(path, key, rows, sync::SyncEngine::kPageLimit, floor_ms);
        continue;
      }
      auto store = Store::open(path);
      must(store, "open");
      tuq::client::AppState app(std::move(store).value(), "https://bench.invalid");
      must(app.set_session(tuq::client::Session::with_key_version("bench", "https://bench.invalid",
                                                                  key.duplicate(), 1)),
           "session");
      sync::LockedSyncStore locked(app.store_mutex());
      auto t0 = Clock::now();
      auto summary =
          sync::SyncEngine(locked, server, tuq::client::sync::payload_check(&key)).sync();
      must(summary, "sync");
      sync_ms += ms_since(t0);
      if (summary->pulled != static_cast<std::uint64_t>(count)) std::abort();
      t0 = Clock::now();
      rebuild_after_pull(app);
      rebuild_ms += ms_since(t0);
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  const double ratio = floor_ms > 0 ? (sync_ms + rebuild_ms) / floor_ms : 0;
  state.counters["sync_ms"] = sync_ms / n;
  state.counters["rebuild_ms"] = rebuild_ms / n;
  state.counters["floor_ms"] = floor_ms / n;
  state.counters["ratio"] = ratio;
  state.counters["goal"] = kGoal;
  if (ratio > kGoal) {
    std::fprintf(stderr, "sync_bench: first sync of %d records: ratio %.2f misses the goal %.1f\n",
                 count, ratio, kGoal);
  }
}

// The smaller vault runs more iterations: its commits are a larger share and
// vary more with the disk.
BENCHMARK(BM_FirstSyncThenRebuild)
    ->ArgName("records")
    ->Arg(kRecords)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSyncThenRebuild)
    ->ArgName("records")
    ->Arg(50'000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
