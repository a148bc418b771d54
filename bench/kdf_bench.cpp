// Unlock-sized derivation: kdf::derive with KdfWork::Normal against one bare
// argon2id_hash_raw call with the same parameters, salt length and output.
// Our overhead (salt hash, HKDF, wiping) must stay under 5% of the bare call.
//
// Run by hand: ./build/bench/kdf_bench
// BM_DeriveOverBare times both alternately in the same iterations and reports
// the ratio derive/bare, which is the figure to watch (absolute times drift).

#include <argon2.h>
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tuq/crypto/kdf.hpp"

namespace {

using tuq::crypto::KdfWork;

constexpr std::string_view kName = "alice";
constexpr std::string_view kPassword = "correct horse battery staple";

std::span<const std::uint8_t> password_bytes() {
  return {reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()};
}

void bare_argon2id(const std::array<std::uint8_t, 32>& salt) {
  const auto p = KdfWork::Normal.params();
  std::array<std::uint8_t, 32> out;
  if (argon2id_hash_raw(p.passes, p.memory_kib, p.lanes, kPassword.data(), kPassword.size(),
                        salt.data(), salt.size(), out.data(), out.size()) != ARGON2_OK) {
    std::abort();
  }
  benchmark::DoNotOptimize(out);
}

void our_derive() {
  auto keys = tuq::crypto::kdf::derive(kName, password_bytes(), KdfWork::Normal);
  if (!keys.ok()) std::abort();
  benchmark::DoNotOptimize(keys->auth);
}

void BM_BareArgon2id(benchmark::State& state) {
  const auto salt = *tuq::crypto::kdf::account_salt(kName);
  for (auto _ : state)
    bare_argon2id(salt);
}
BENCHMARK(BM_BareArgon2id)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_KdfDeriveNormal(benchmark::State& state) {
  for (auto _ : state)
    our_derive();
}
BENCHMARK(BM_KdfDeriveNormal)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_DeriveOverBare(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto salt = *tuq::crypto::kdf::account_salt(kName);
  double bare = 0, ours = 0;
  bool ours_first = false;
  for (auto _ : state) {
    // Alternate the order so neither side always runs on a warm allocator.
    for (int i = 0; i < 2; ++i) {
      const auto t0 = Clock::now();
      if (ours_first == (i == 0)) {
        our_derive();
        ours += std::chrono::duration<double>(Clock::now() - t0).count();
      } else {
        bare_argon2id(salt);
        bare += std::chrono::duration<double>(Clock::now() - t0).count();
      }
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare / n * 1e3;
  state.counters["derive_ms"] = ours / n * 1e3;
  state.counters["ratio"] = ours / bare;
}
BENCHMARK(BM_DeriveOverBare)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
