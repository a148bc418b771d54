// The two commands the page calls most: list_entries on a vault of 50,000
// entries (nine titles in ten contain a "z"), status on one of 10,000.
//
// Run by hand: ./build/bench/commands_bench
// Each benchmark times the command through the dispatcher (binding, locks,
// the store, the JSON answer) and a baseline in the same iterations, and
// reports `ratio` = ours / baseline in wall time and `cpu_ratio` in this
// thread's CPU time (absolute times drift):
//   BM_ListEntriesFirst    the first listing after unlock, without filters,
//                          each right after a new session (nothing kept: it
//                          opens all 50,000 payloads), against walking the
//                          same listing and opening every payload once on
//                          this thread, as `tuq-keystroke-host --open-all`
//                          does (goal: at most 0.7); its `cpu_ratio` counts
//                          this thread only, not the threads that help it
//   BM_ListEntriesUnchanged  list_entries without filters when nothing changed
//                          since the listing before, against one prepared
//                          SELECT of the same rows' uuid, kind, title (the
//                          search text's first line), dates and state (goal:
//                          at most 0.2); `ratio_rows` times the command
//                          function alone, without the JSON answer
//   BM_ListEntriesAfterASave  the same listing right after one entry was
//                          saved (the summaries of the others kept, one
//                          payload opened), against the same SELECT (goal:
//                          at most 1.5)
//   BM_ListEntriesKeyword  the listing with the keyword "z" (nine in ten
//                          match), the summaries kept, against one prepared
//                          SELECT of the same rows with the same keyword
//                          filter (goal: at most 1)
//   BM_Status              status (poll interval, session flags, meta, three
//                          counts, the self-test switch) against one prepared
//                          SELECT COUNT(*) of the records table (goal: at
//                          most 2)
// The database lives in $TUQ_BENCH_DIR, else the system temp directory.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sample_vault.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/commands/dispatch.hpp"
#include "tuq/commands/entry_commands.hpp"
#include "tuq/crypto/vault_key.hpp"
#include "tuq/entry/payload.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/sqlite.hpp"
#include "tuq/store/store.hpp"

namespace {

using tuq::store::Store;
using tuq::store::StoreError;
using Clock = std::chrono::steady_clock;
namespace sqlite = tuq::store::sqlite;
using tuq::bench::judge;

constexpr int kListed = 50'000;
constexpr int kCounted = 10'000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "commands_bench: %s failed\n", what);
    std::abort();
  }
}

template <class R>
void must(const R& r, const char* what) {
  check(r.ok(), what);
}

std::filesystem::path bench_root() {
  if (const char* dir = std::getenv("TUQ_BENCH_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::temp_directory_path();
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Wall and CPU time of the code between start() and stop(), summed.
struct Timer {
  double wall_ms = 0;
  double cpu_ms = 0;
  Clock::time_point wall0;
  double cpu0 = 0;
  void start() {
    wall0 = Clock::now();
    cpu0 = thread_cpu_ms();
  }
  void stop() {
    cpu_ms += thread_cpu_ms() - cpu0;
    wall_ms += std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
  }
};

void report(benchmark::State& state, const Timer& ours, const Timer& base) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours.wall_ms / n;
  state.counters["baseline_ms"] = base.wall_ms / n;
  state.counters["ratio"] = base.wall_ms > 0 ? ours.wall_ms / base.wall_ms : 0;
  state.counters["cpu_ratio"] = base.cpu_ms > 0 ? ours.cpu_ms / base.cpu_ms : 0;
}

// A login entry of realistic size: name, password, two addresses, notes.
tuq::entry::EntryPayload make_entry(int i) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012d",
                static_cast<unsigned>(i) * 2654435761u, i);
  tuq::entry::EntryPayload p;
  p.uuid = uuid;
  p.kind = tuq::entry::EntryKind::Login;
  // Nine in ten titles contain a "z", nothing else in the search text does.
  p.title = "Entry " + std::to_string(i) + (i % 10 == 9 ? " shop" : " bazaar");
  p.tags = {"work", "shopping"};
  p.notes = "Security question: first pet. Support line 400-800-" + std::to_string(i);
  p.set_field(p.kind, "username", "user" + std::to_string(i) + "@example.com");
  p.set_field(p.kind, "password", "pw-" + std::to_string(i * 7919) + "-Xq9!zz");
  p.set_field(p.kind, "urls", "https://shop.example.org/login\nhttps://m.shop.example.org");
  p.created_at = 1'700'000'000'000 + i;
  p.updated_at = p.created_at;
  return p;
}

// The vault file of `entries` entries, the shared state over it and an
// unlocked session.
struct Vault {
  std::filesystem::path dir;
  std::string path;
  tuq::crypto::VaultKey key = tuq::crypto::VaultKey::generate();
  std::unique_ptr<tuq::client::AppState> state;
  std::vector<tuq::store::Blob> blobs;
  std::vector<std::string> uuids;

  explicit Vault(int entries) {
    std::string tmpl = (bench_root() / "tuq-commands-bench-XXXXXX").string();
    check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    dir = tmpl;
    path = (dir / "tuq.db").string();
    auto store = Store::open(path);
    must(store, "open");
    must(store->transaction([&](Store& s) -> tuq::Result<void, StoreError> {
      for (int i = 0; i < entries; ++i) {
        tuq::entry::EntryPayload p = make_entry(i);
        auto sealed = tuq::entry::record::seal_payload(key, p);
        check(sealed.ok(), "seal");
        tuq::store::RemoteRecord r;
        r.record_uuid = p.uuid;
        r.kind = "login";
        r.payload_blob = *sealed;
        r.version = 1;
        r.updated_at = p.updated_at;
        r.search_text = p.search_blob();
        blobs.push_back(*sealed);
        uuids.push_back(p.uuid);
        TUQ_TRY_VOID(s.apply_remote(r));
      }
      return tuq::Ok{};
    }),
         "fill");
    state = std::make_unique<tuq::client::AppState>(std::move(store).value(),
                                                    "https://vault.example.com");
    must(state->set_session(tuq::client::Session::with_key_version(
             "bench", "https://vault.example.com", key.duplicate(), 1)),
         "session");
  }
  ~Vault() {
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Vault& listed_vault() {
  static Vault v(kListed);
  return v;
}

Vault& counted_vault() {
  static Vault v(kCounted);
  return v;
}

// One list_entries through the dispatcher, timed into `ours`; the answer is
// freed after the timer stops.
void timed_listing(Timer& ours, const tuq::commands::Context& ctx, std::string_view args) {
  ours.start();
  tuq::commands::Reply r = tuq::commands::dispatch(ctx, "list_entries", args);
  ours.stop();
  check(r.ok && r.json.size() > 1000, "list_entries");
  benchmark::DoNotOptimize(r);
}

// What a plain listing reads of a row.
struct PlainRow {
  std::string uuid;
  std::string kind;
  std::string title;
  std::int64_t updated_at = 0;
  bool deleted = false;
  std::string sync_state;
};

// Steps a prepared plain SELECT of (uuid, kind, search text, updated_at,
// deleted, sync_state) to its end, titling each row by its search text's
// first line, and resets it for the next iteration.
std::vector<PlainRow> read_plain_rows(sqlite::Statement& plain) {
  std::vector<PlainRow> rows;
  for (;;) {
    auto row = plain.step();
    must(row, "step");
    if (!*row) break;
    PlainRow r;
    r.uuid = plain.column_text(0);
    r.kind = plain.column_text(1);
    const std::string search = plain.column_text(2);
    r.title = search.substr(0, search.find('\n'));
    r.updated_at = plain.column_int64(3);
    r.deleted = plain.column_bool(4);
    r.sync_state = plain.column_text(5);
    rows.push_back(std::move(r));
  }
  plain.reset();
  return rows;
}

// A new session keeps no summaries: the next listing opens every payload.
void drop_kept_summaries(Vault& v) {
  check(v.state
            ->set_session(tuq::client::Session::with_key_version(
                "bench", "https://vault.example.com", v.key.duplicate(), 1))
            .ok(),
        "fresh session");
}

// The rows of the plain listing without filters, and with the keyword.
constexpr const char* kPlainAll =
    "SELECT record_uuid, kind, search_text, updated_at, deleted, sync_state FROM records"
    " WHERE deleted = 0 ORDER BY updated_at DESC, record_uuid ASC";
constexpr const char* kPlainKeyword =
    "SELECT record_uuid, kind, search_text, updated_at, deleted, sync_state FROM records"
    " WHERE deleted = 0 AND instr(lower(search_text), lower(?1)) > 0"
    " ORDER BY updated_at DESC, record_uuid ASC";
constexpr const char* kKeyword = "z";
constexpr std::size_t kKeywordRows = kListed - kListed / 10;

// A read-only connection of its own and a prepared plain SELECT on it.
struct PlainQuery {
  sqlite::Connection conn;
  sqlite::Statement stmt;
  PlainQuery(const Vault& v, const char* sql) : conn(open(v.path)), stmt(prepare(conn, sql)) {}

  static sqlite::Connection open(const std::string& path) {
    auto raw = sqlite::Connection::open(path, SQLITE_OPEN_READONLY);
    must(raw, "open raw");
    return std::move(raw).value();
  }
  static sqlite::Statement prepare(const sqlite::Connection& conn, const char* sql) {
    auto prepared = sqlite::Statement::prepare(conn.get(), sql);
    must(prepared, "prepare");
    return std::move(prepared).value();
  }
};

// First after unlock: every timed listing follows a new session, so it opens
// all 50,000 payloads; the baseline walks the same listing of the store and
// opens each payload on this thread.
void BM_ListEntriesFirst(benchmark::State& state) {
  Vault& v = listed_vault();
  const tuq::commands::Context ctx{*v.state, v.dir};
  Timer ours, base;
  for (auto _ : state) {
    state.PauseTiming();
    drop_kept_summaries(v);
    state.ResumeTiming();

    timed_listing(ours, ctx, "{}");

    base.start();
    std::size_t opened = 0;
    auto walked = v.state->with_unlocked_session(
        [&](tuq::client::Session& session,
            tuq::store::Store& store) -> tuq::client::CommandResult<void> {
          auto visited = store.visit_records(
              std::nullopt, std::nullopt, false, [&](const tuq::store::RecordView& row) {
                auto p = tuq::entry::record::open_payload(session.vault_key(), row.payload(),
                                                          row.record_uuid,
                                                          tuq::entry::EntryKind::parse(row.kind));
                opened += p.ok() ? 1 : 0;
                benchmark::DoNotOptimize(p);
              });
          check(visited.ok(), "visit");
          return {};
        });
    base.stop();
    check(walked.ok() && opened == v.blobs.size(), "open");
  }
  report(state, ours, base);
  judge(state, 0.7);
}
BENCHMARK(BM_ListEntriesFirst)->Unit(benchmark::kMillisecond)->Iterations(4);

// The baseline of a listing, timed: its rows read whole from SQLite (after
// `bind`, when the query takes a keyword), checked to be `expected` rows.
void timed_plain_rows(Timer& base, PlainQuery& plain, std::size_t expected,
                      const char* keyword = nullptr) {
  base.start();
  if (keyword != nullptr) must(plain.stmt.bind_text(1, keyword), "bind");
  std::vector<PlainRow> rows = read_plain_rows(plain.stmt);
  base.stop();
  check(rows.size() == expected, "plain rows");
  benchmark::DoNotOptimize(rows);
}

// Nothing changed since the listing before the loop.
void BM_ListEntriesUnchanged(benchmark::State& state) {
  Vault& v = listed_vault();
  const tuq::commands::Context ctx{*v.state, v.dir};
  PlainQuery plain(v, kPlainAll);
  check(tuq::commands::dispatch(ctx, "list_entries", "{}").ok, "warming listing");
  Timer ours, rows_only, base;
  for (auto _ : state) {
    timed_listing(ours, ctx, "{}");
    {
      rows_only.start();
      auto rows = tuq::commands::list_entries(ctx, std::nullopt, std::nullopt, std::nullopt);
      rows_only.stop();
      check(rows.ok() && rows->size() == static_cast<std::size_t>(kListed), "list rows");
      benchmark::DoNotOptimize(rows);
    }
    timed_plain_rows(base, plain, static_cast<std::size_t>(kListed));
  }
  report(state, ours, base);
  state.counters["rows_ms"] = rows_only.wall_ms / static_cast<double>(state.iterations());
  state.counters["ratio_rows"] = base.wall_ms > 0 ? rows_only.wall_ms / base.wall_ms : 0;
  judge(state, 0.2);
}
BENCHMARK(BM_ListEntriesUnchanged)->Unit(benchmark::kMillisecond)->Iterations(20);

// One entry saved before each timed listing: it opens that one payload and
// takes the others' summaries from the listing before.
void BM_ListEntriesAfterASave(benchmark::State& state) {
  Vault& v = listed_vault();
  const tuq::commands::Context ctx{*v.state, v.dir};
  PlainQuery plain(v, kPlainAll);
  check(tuq::commands::dispatch(ctx, "list_entries", "{}").ok, "warming listing");
  Timer ours, base;
  int saved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string edit = R"({"uuid":")" + v.uuids.front() +
                             R"(","kind":"login","title":"Entry 0 bazaar )" +
                             std::to_string(saved++) + "\"}";
    check(tuq::commands::dispatch(ctx, "save_entry", edit).ok, "save");
    state.ResumeTiming();

    timed_listing(ours, ctx, "{}");
    timed_plain_rows(base, plain, static_cast<std::size_t>(kListed));
  }
  report(state, ours, base);
  judge(state, 1.5);
}
BENCHMARK(BM_ListEntriesAfterASave)->Unit(benchmark::kMillisecond)->Iterations(20);

// The summaries of a listing before the loop are kept, so the timed listings
// open nothing; the baseline reads the same rows with the same filter from
// SQLite and opens nothing either.
void BM_ListEntriesKeyword(benchmark::State& state) {
  Vault& v = listed_vault();
  const tuq::commands::Context ctx{*v.state, v.dir};
  const std::string args = std::string(R"({"keyword":")") + kKeyword + "\"}";
  PlainQuery plain(v, kPlainKeyword);
  check(tuq::commands::dispatch(ctx, "list_entries", "{}").ok, "warming listing");
  Timer ours, base;
  for (auto _ : state) {
    timed_listing(ours, ctx, args);
    timed_plain_rows(base, plain, kKeywordRows, kKeyword);
  }
  report(state, ours, base);
  judge(state, 1);
}
BENCHMARK(BM_ListEntriesKeyword)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Status(benchmark::State& state) {
  Vault& v = counted_vault();
  const tuq::commands::Context ctx{*v.state, v.dir};
  auto raw = sqlite::Connection::open(v.path, SQLITE_OPEN_READONLY);
  must(raw, "open raw");
  auto count = sqlite::Statement::prepare(raw->get(), "SELECT COUNT(*) FROM records");
  must(count, "prepare");
  Timer ours, base;
  for (auto _ : state) {
    ours.start();
    tuq::commands::Reply r = tuq::commands::dispatch(ctx, "status", "{}");
    ours.stop();
    check(r.ok, "status");
    benchmark::DoNotOptimize(r);

    base.start();
    auto row = count->step();
    must(row, "count");
    const std::int64_t n = count->column_int64(0);
    count->reset();
    base.stop();
    check(n == kCounted, "count value");
  }
  report(state, ours, base);
  judge(state, 2);
}
BENCHMARK(BM_Status)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
