// The strict JSON reader (tuq::json::parse) against the JSON library's own
// parser, which it replaced, on the texts it reads most, in the same
// iterations (the order alternating):
//
//   BM_ReadPullPage   a full pull page: 200 records of sealed payloads in
//                     base64, numbers, a flag
//   BM_ReadPlaintext  200 entries' plaintexts: short texts in Chinese and
//                     ASCII, escapes, a password history
//
// Counters: `reader_us` and `library_us` per text, `ratio` = reader /
// library (goal at most 1.0: the reader checks repeated keys besides).
//
// Run by hand: ./build/bench/json_read_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/sample_vault.hpp"
#include "tuq/base/json.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string pull_page() {
  std::string page = R"({"records":[)";
  for (int i = 0; i < 200; ++i) {
    if (i > 0) page += ',';
    std::string payload;
    for (int j = 0; j < 1400; ++j)
      payload +=
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 31 + j * 7) % 64];
    page += R"({"recordUuid":")" + tuq::bench::sample_uuid(i) + R"(","kind":"login","payload":")" +
            payload + R"(","version":)" + std::to_string(i % 7 + 1) + R"(,"updatedAt":17650000)" +
            std::to_string(10000 + i) + R"(,"deleted":false,"serverSeq":)" + std::to_string(i + 1) +
            "}";
  }
  return page + R"(],"hasMore":true,"nextSince":200,"serverSeq":50000})";
}

std::vector<std::string> plaintexts() {
  std::vector<std::string> out;
  for (int i = 0; i < 200; ++i) {
    out.push_back(
        R"({"uuid":")" + tuq::bench::sample_uuid(i) + R"(","kind":"login","title":"邮箱 账户 )" +
        std::to_string(i) +
        R"(","notes":"第一行\n第二行 \"引号\" \\ 完","category":null,"tags":["工作","mail"],)"
        R"("fields":{"username":"user)" +
        std::to_string(i) + R"(@example.com","password":"p\u00e9ss-)" + std::to_string(i * 7919) +
        R"(-x\/y","urls":"https://shop.example.org/login"},"favorite":false,)"
        R"("password_history":[{"value":"old-)" +
        std::to_string(i) +
        R"(","changed_at":1765000000}],"created_at":1765000000,"updated_at":1765000001})");
  }
  return out;
}

double library_parse(const std::vector<std::string>& texts) {
  const auto t0 = Clock::now();
  for (const std::string& text : texts) {
    auto v = tuq::json::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) std::abort();
    benchmark::DoNotOptimize(v);
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

double reader_parse(const std::vector<std::string>& texts) {
  const auto t0 = Clock::now();
  for (const std::string& text : texts) {
    auto v = tuq::json::parse(text);
    if (!v) std::abort();
    benchmark::DoNotOptimize(*v);
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void compare(benchmark::State& state, const std::vector<std::string>& texts) {
  double reader_us = 0, library_us = 0;
  bool reader_first = true;
  for (auto _ : state) {
    if (reader_first) {
      reader_us += reader_parse(texts);
      library_us += library_parse(texts);
    } else {
      library_us += library_parse(texts);
      reader_us += reader_parse(texts);
    }
    reader_first = !reader_first;
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(texts.size());
  state.counters["reader_us"] = reader_us / n;
  state.counters["library_us"] = library_us / n;
  state.counters["ratio"] = library_us > 0 ? reader_us / library_us : 0;
  tuq::bench::judge(state, 1.0);
}

void BM_ReadPullPage(benchmark::State& state) {
  compare(state, {pull_page()});
}
BENCHMARK(BM_ReadPullPage)->Iterations(400)->Unit(benchmark::kMillisecond);

void BM_ReadPlaintext(benchmark::State& state) {
  compare(state, plaintexts());
}
BENCHMARK(BM_ReadPlaintext)->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace
