// The search-text rebuild of what a cut-short first sync left owed: 5,000
// pulled records on disk, none with a search text (a complete pull writes
// them itself), rebuilt the way a round or an unlock does it (session lock,
// then store lock, from the shared state).
//
// Run by hand: ./build/bench/rebuild_bench
// Reports, from the same iterations:
//   ratio          rebuild / floor, where the floor opens the same payloads
//                  and writes their search texts with one plain UPDATE per
//                  row in transactions of 200 (goal: at most 1.5)
//   max_store_wait_ms  the longest a second thread waited for the store lock
//                  while the rebuild ran, i.e. the longest stretch the
//                  rebuild held it (goal: under 100 ms)
//   longest_batch_ms   the longest batch, locks taken and released included
//   floor_longest_batch_ms  the floor's longest transaction of 200 rows: how
//                  long the disk alone can take for one commit
// The databases live in $TUQ_BENCH_DIR, else the system temp directory (on
// disk, so commits pay for their sync as they do in the data directory).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/sample_vault.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/client/session.hpp"
#include "tuq/client/sync_round.hpp"
#include "tuq/store/store.hpp"

namespace {

using namespace tuq;
using Clock = std::chrono::steady_clock;

constexpr int kRecords = 5'000;
constexpr const char* kUrl = "https://bench.invalid";

struct ScratchDir {
  std::string path;
  ScratchDir() {
    const char* base = std::getenv("TUQ_BENCH_DIR");
    std::string tmpl =
        std::string(base && *base ? base : std::filesystem::temp_directory_path().c_str()) +
        "/tuq-rebuild-bench-XXXXXX";
    bench::must_ok(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    path = tmpl;
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
};

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// A vault whose records were all pulled but got no search text: sealed, each
// text owed.
void fill(const std::string& path, const std::vector<store::RemoteRecord>& rows) {
  auto opened = store::Store::open(path);
  bench::must_ok(opened.ok(), "open");
  auto filled = opened->transaction([&](store::Store& s) -> Result<void, store::StoreError> {
    for (const auto& r : rows)
      TUQ_TRY_VOID(s.apply_remote(r));
    return Ok{};
  });
  bench::must_ok(filled.ok(), "fill");
}

// The rebuild as a round runs it after pulling: batch by batch, the session
// lock and the store lock taken for each batch.
std::int64_t rebuild(client::AppState& state, double& longest_batch_ms) {
  auto last = Clock::now();
  auto changed = state.rebuild_indexes([&] {
    const auto now = Clock::now();
    longest_batch_ms = std::max(longest_batch_ms, ms_between(last, now));
    last = now;
  });
  longest_batch_ms = std::max(longest_batch_ms, ms_between(last, Clock::now()));
  bench::must_ok(changed.ok(), "rebuild");
  return *changed;
}

void BM_RebuildAfterPull(benchmark::State& state) {
  const crypto::VaultKey key = crypto::VaultKey::generate();
  const auto rows = bench::sealed_records(key, kRecords);
  double ours = 0, floor = 0, max_wait = 0, longest_batch = 0, floor_longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDir dir;
    const std::string ours_path = dir.path + "/ours.db";
    const std::string floor_path = dir.path + "/floor.db";
    fill(ours_path, rows);
    std::filesystem::copy_file(ours_path, floor_path);
    auto opened = store::Store::open(ours_path);
    bench::must_ok(opened.ok(), "open");
    client::AppState app(std::move(opened).value(), kUrl);
    bench::must_ok(
        app.set_session(client::Session::with_key_version("bench", kUrl, key.duplicate(), 1)).ok(),
        "session");
    state.ResumeTiming();

    // A second thread asks for the store lock every millisecond, as the
    // page's commands would, and keeps the longest wait.
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread probe([&] {
      while (!done.load()) {
        const auto asked = Clock::now();
        {
          auto guard = app.store();
          bench::must_ok(guard.ok(), "probe");
        }
        longest = std::max(longest, ms_between(asked, Clock::now()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    auto t0 = Clock::now();
    const std::int64_t changed = rebuild(app, longest_batch);
    ours += ms_between(t0, Clock::now());
    done.store(true);
    probe.join();
    max_wait = std::max(max_wait, longest);
    bench::must_ok(changed == kRecords, "rebuild count");

    t0 = Clock::now();
    const std::int64_t written = bench::floor_rebuild(floor_path, key, &floor_longest);
    floor += ms_between(t0, Clock::now());
    bench::must_ok(written == kRecords, "floor count");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["rebuild_ms"] = ours / n;
  state.counters["floor_ms"] = floor / n;
  state.counters["ratio"] = floor > 0 ? ours / floor : 0;
  state.counters["max_store_wait_ms"] = max_wait;
  state.counters["longest_batch_ms"] = longest_batch;
  state.counters["floor_longest_batch_ms"] = floor_longest;
}
BENCHMARK(BM_RebuildAfterPull)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
