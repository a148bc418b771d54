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
// BM_FirstSyncOverHttp/records:N (5,000 and 50,000): the same first sync and
// rebuild through the program's server client, over HTTP on loopback, from
// tuq-fake-server's own server (run in this process, on its threads), holding
// the records as another device pushed them. Timed as this thread's CPU
// time, which leaves out the server's. Its floor reads the same answers the
// client receives, fetched once beforehand: each page's JSON parsed, each
// payload decoded from base64 and opened, its row written with its search
// text by one prepared INSERT, a commit per page. `ratio` = client CPU / the
// floor's, goal at most 1.3. In wall time, as a person waits for it (the
// server's work and the loopback included): `wall_ratio_open_insert` =
// the client's wall time / the floor that only opens and inserts the same
// rows, committed in pages of 200 (`one_pass_floor`), and `wall_ratio_wire`
// = the same / the wall time of the floor above that also parses and decodes
// the pages.
//
// BM_IdleRound: rounds that find nothing new, as the poller runs them every
// few seconds, on a first-synced vault of 50 and one of 50,000 records: the
// bytes a round reads through the file system (/proc/self/io rchar, so a
// page is counted whether or not the system had it cached). `ratio` = bytes
// a round at 50,000 / at 50, goal at most 1.5: an idle round reads a bounded
// number of pages whatever the vault's size. Its time is shown beside it.
//
// BM_RoundWithAChange: a round that pushes one edit made here, on the same
// two vaults, beside each vault's idle round: `ratio` = what the round adds
// to the idle one at 50,000 / at 50 (the live count it measures with the
// change queued is the part that grows with the vault).
//
// Run by hand: ./build/bench/sync_bench
// The databases live in $TUQ_BENCH_DIR, else the system temp directory (on
// disk, so commits pay for their sync as they do in the data directory).

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/sample_vault.hpp"
#include "fake_server/fake_server.hpp"
#include "lib/store/tests/sync_fake_api.hpp"
#include "tuq/base/diag.hpp"
#include "tuq/base/json.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/client/backend_factory.hpp"
#include "tuq/client/backend_sync_api.hpp"
#include "tuq/client/http.hpp"
#include "tuq/client/session.hpp"
#include "tuq/client/sync_round.hpp"
#include "tuq/client/sync_wire.hpp"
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

// CPU time of the calling thread so far, in milliseconds.
double thread_cpu_ms() {
  rusage used{};
  getrusage(RUSAGE_THREAD, &used);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(used.ru_utime) + ms(used.ru_stime);
}

constexpr std::string_view kHttpLogin = "bench@example.com";

// tuq-fake-server's server on loopback, holding `rows` as pushed by another
// device, and a bearer token of the account.
struct HttpServer {
  tuq::test::FakeServer server;
  std::string token;

  explicit HttpServer(const std::vector<tuq::store::RemoteRecord>& rows) {
    if (!server.running()) std::abort();
    server.seed_account({.login_name = std::string(kHttpLogin)});
    for (const auto& r : rows) {
      server.put_record(kHttpLogin, {.record_uuid = r.record_uuid,
                                     .kind = r.kind,
                                     .payload = sync::encode_base64(r.payload_blob),
                                     .version = r.version,
                                     .updated_at = r.updated_at,
                                     .deleted = r.deleted});
    }
    token = server.issue_token(kHttpLogin, "bench-device");
  }

  // The pull pages' bodies as the server answers them, page after page.
  std::vector<std::string> pages() const {
    httplib::Client client("127.0.0.1", server.port());
    const httplib::Headers headers = {
        {"Authorization", "Bearer " + token},
        {"x-quenlet-version", std::string(tuq::client::kAppVersion)},
        {"x-quenlet-platform", std::string(tuq::client::http::kPlatform)}};
    std::vector<std::string> out;
    std::int64_t since = 0;
    for (;;) {
      const auto body = tuq::client::wire::pull_body(since, sync::SyncEngine::kPageLimit).dump();
      auto answer = client.Post("/v1/records/pull", headers, body, "application/json");
      if (!answer || answer->status != 200) std::abort();
      auto page = tuq::json::parse(answer->body);
      must(page, "parse page");
      out.push_back(answer->body);
      if (!(*page)["hasMore"].get<bool>()) break;
      since = (*page)["nextSince"].get<std::int64_t>();
    }
    return out;
  }
};

// The floor of a first sync over the wire: each page's answer parsed, each
// payload decoded and opened, its row written with its search text, a
// commit per page; CPU time of this thread.
void wire_floor(const std::string& path, const tuq::crypto::VaultKey& key,
                const std::vector<std::string>& pages, double& cpu_ms, double& wall_ms) {
  auto store = Store::open(path);  // creates the schema
  must(store, "open");
  auto c = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE);
  must(c, "open baseline");
  const double t0 = thread_cpu_ms();
  const auto wall0 = Clock::now();
  auto st = sqlite::Statement::prepare(
      c->get(),
      "INSERT INTO records (record_uuid, kind, payload_blob, version, updated_at, deleted,"
      " sync_state, search_text, local_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'synced', ?7, ?8)");
  must(st, "prepare");
  for (const std::string& text : pages) {
    auto page = tuq::json::parse(text);
    must(page, "parse page");
    must(c->exec("BEGIN"), "begin");
    for (const auto& r : (*page)["records"]) {
      const auto& uuid = r["recordUuid"].get_ref<const std::string&>();
      const auto& kind = r["kind"].get_ref<const std::string&>();
      auto blob = sync::decode_base64(r["payload"].get_ref<const std::string&>());
      must(blob, "decode");
      auto payload =
          tuq::entry::record::open_payload(key, *blob, uuid, tuq::entry::EntryKind::parse(kind));
      must(payload, "open payload");
      must(st->bind_text(1, uuid), "bind");
      must(st->bind_text(2, kind), "bind");
      must(st->bind_blob(3, *blob), "bind");
      must(st->bind_int64(4, r["version"].get<std::int64_t>()), "bind");
      must(st->bind_int64(5, r["updatedAt"].get<std::int64_t>()), "bind");
      must(st->bind_bool(6, r["deleted"].get<bool>()), "bind");
      must(st->bind_text(7, payload->search_blob()), "bind");
      must(st->bind_text(8, tuq::store::content_hash(*blob)), "bind");
      must(st->run(), "insert");
      st->reset();
    }
    must(c->exec("COMMIT"), "commit");
  }
  cpu_ms += thread_cpu_ms() - t0;
  wall_ms += ms_since(wall0);
}

void BM_FirstSyncOverHttp(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const tuq::crypto::VaultKey key = tuq::crypto::VaultKey::generate();
  const auto rows = tuq::bench::sealed_records(key, count);
  HttpServer http(rows);
  const std::vector<std::string> pages = http.pages();
  const tuq::client::RealBackendFactory factory{std::string(tuq::client::kAppVersion)};
  double client_ms = 0, floor_ms = 0;
  double wall_ms = 0, wire_wall_ms = 0, open_insert_ms = 0;
  int round = 0;
  bool ours_first = true;
  for (auto _ : state) {
    ScratchDir dir;
    one_pass_floor(dir.path + "/" + std::to_string(round++) + ".db", key, rows,
                   sync::SyncEngine::kPageLimit, open_insert_ms);
    // Alternate the order so neither side always runs on a warm cache.
    for (int i = 0; i < 2; ++i) {
      const std::string path = dir.path + "/" + std::to_string(round++) + ".db";
      if (ours_first != (i == 0)) {
        wire_floor(path, key, pages, floor_ms, wire_wall_ms);
        continue;
      }
      auto store = Store::open(path);
      must(store, "open");
      tuq::client::AppState app(std::move(store).value(), http.server.base_url());
      must(app.set_session(tuq::client::Session::with_key_version("bench", http.server.base_url(),
                                                                  key.duplicate(), 1)),
           "session");
      const double t0 = thread_cpu_ms();
      const auto wall0 = Clock::now();
      auto backend = factory.create(http.server.base_url());
      must(backend, "client");
      (*backend)->set_token(http.token);
      tuq::client::BackendSyncApi api(std::move(*backend));
      sync::LockedSyncStore locked(app.store_mutex());
      auto summary = sync::SyncEngine(locked, api, tuq::client::sync::payload_check(&key)).sync();
      must(summary, "sync");
      if (summary->pulled != static_cast<std::uint64_t>(count)) std::abort();
      rebuild_after_pull(app);
      client_ms += thread_cpu_ms() - t0;
      wall_ms += ms_since(wall0);
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["client_cpu_ms"] = client_ms / n;
  state.counters["floor_cpu_ms"] = floor_ms / n;
  state.counters["ratio"] = floor_ms > 0 ? client_ms / floor_ms : 0;
  state.counters["wall_ms"] = wall_ms / n;
  state.counters["wire_floor_wall_ms"] = wire_wall_ms / n;
  state.counters["open_insert_floor_ms"] = open_insert_ms / n;
  state.counters["wall_ratio_wire"] = wire_wall_ms > 0 ? wall_ms / wire_wall_ms : 0;
  state.counters["wall_ratio_open_insert"] = open_insert_ms > 0 ? wall_ms / open_insert_ms : 0;
  tuq::bench::judge(state, kGoal);
}

BENCHMARK(BM_FirstSyncOverHttp)
    ->ArgName("records")
    ->Arg(kRecords)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSyncOverHttp)
    ->ArgName("records")
    ->Arg(50'000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// Bytes this process has read so far through read calls, cached or not.
double read_bytes() {
  std::ifstream in("/proc/self/io");
  std::string key;
  double value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  std::abort();
}

struct IdleFigures {
  double bytes = 0;  // a round, on average
  double ms = 0;
};

// A device that took a vault of `count` entries from the server in a first
// sync and settled: the starting point of the rounds measured below.
struct SettledVault {
  const tuq::crypto::VaultKey key = tuq::crypto::VaultKey::generate();
  sync::testing::FakeSyncApi server;
  ScratchDir dir;
  Store store;
  sync::DirectSyncStore direct{store};
  const sync::PayloadCheck check = tuq::client::sync::payload_check(&key);

  explicit SettledVault(int count)
      : server(server_of(tuq::bench::sealed_records(key, count))), store(open_store(dir)) {
    must(round(), "first sync");
    // The first round after the first sync may still count what it pulled.
    must(round(), "settling round");
  }

  tuq::Result<sync::SyncSummary, sync::SyncError> round() {
    return sync::SyncEngine(direct, server, check).sync();
  }

 private:
  static Store open_store(const ScratchDir& dir) {
    auto store = Store::open(dir.path + "/vault.db");
    must(store, "open");
    return std::move(store).value();
  }
};

IdleFigures idle_rounds(int count, int rounds) {
  SettledVault vault(count);
  IdleFigures f;
  for (int i = 0; i < rounds; ++i) {
    const double before = read_bytes();
    const auto t0 = Clock::now();
    auto summary = vault.round();
    must(summary, "idle round");
    f.ms += ms_since(t0);
    f.bytes += read_bytes() - before;
    if (summary->pulled != 0 || summary->pushed != 0) std::abort();
  }
  f.bytes /= rounds;
  f.ms /= rounds;
  return f;
}

void BM_IdleRound(benchmark::State& state) {
  IdleFigures small, large;
  for (auto _ : state) {
    small = idle_rounds(50, 20);
    large = idle_rounds(50'000, 20);
  }
  state.counters["bytes_50"] = small.bytes;
  state.counters["bytes_50000"] = large.bytes;
  state.counters["ms_50"] = small.ms;
  state.counters["ms_50000"] = large.ms;
  state.counters["ratio"] = small.bytes > 0 ? large.bytes / small.bytes : large.bytes;
  tuq::bench::judge(state, 1.5);
}

BENCHMARK(BM_IdleRound)->Iterations(1)->Unit(benchmark::kMillisecond);

// A round that pushes one edit made here, on the same two vaults: it pulls
// nothing, measures the server's live count against the entries held (with
// the change queued) and pushes. Its baseline is the same vault's idle round
// in the same run: `ratio` = the round's time at 50,000 less its idle
// round's, over the same at 50 (what a vault's size adds to such a round).
IdleFigures rounds_with_a_change(int count, int rounds, IdleFigures* idle) {
  SettledVault vault(count);
  IdleFigures f;
  for (int i = 0; i < rounds; ++i) {
    tuq::entry::EntryPayload entry = tuq::bench::sample_entry(i % count);
    entry.notes += " edited " + std::to_string(i);
    auto sealed = tuq::entry::record::seal_payload(vault.key, entry);
    must(sealed, "seal");
    tuq::store::RecordPatch edit;
    edit.record_uuid = entry.uuid;
    edit.kind = "login";
    edit.payload_blob = std::move(sealed).value();
    must(vault.store.stage_change(edit), "stage");
    const double before = read_bytes();
    const auto t0 = Clock::now();
    auto summary = vault.round();
    must(summary, "round with a change");
    f.ms += ms_since(t0);
    f.bytes += read_bytes() - before;
    if (summary->pushed != 1) std::abort();
    // The edit comes back in the next round's pull; then the rounds are idle.
    must(vault.round(), "echo");
    const auto t1 = Clock::now();
    must(vault.round(), "idle round");
    idle->ms += ms_since(t1);
  }
  f.bytes /= rounds;
  f.ms /= rounds;
  idle->ms /= rounds;
  return f;
}

void BM_RoundWithAChange(benchmark::State& state) {
  IdleFigures small, large, small_idle, large_idle;
  for (auto _ : state) {
    small = rounds_with_a_change(50, 20, &small_idle);
    large = rounds_with_a_change(50'000, 20, &large_idle);
  }
  state.counters["ms_50"] = small.ms;
  state.counters["ms_50000"] = large.ms;
  state.counters["idle_ms_50"] = small_idle.ms;
  state.counters["idle_ms_50000"] = large_idle.ms;
  state.counters["bytes_50"] = small.bytes;
  state.counters["bytes_50000"] = large.bytes;
  const double added_small = small.ms - small_idle.ms;
  const double added_large = large.ms - large_idle.ms;
  state.counters["ratio"] = added_small > 0 ? added_large / added_small : added_large;
}

BENCHMARK(BM_RoundWithAChange)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
