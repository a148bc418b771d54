// Batch import speed: paste::parse_many of a 1,000-row CSV export, reported
// as rows per second (items_per_second). As a baseline in the same run,
// BM_ReadTableOnly times the table reader alone on the same text, so the
// ratio ParseMany/ReadTableOnly shows what recognising each row costs on top
// of reading it (absolute figures drift between machines).
//
// Run by hand: ./build/bench/paste_bench

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "tuq/entry/paste.hpp"

namespace {

using tuq::entry::EntryKind;
namespace paste = tuq::entry::paste;

constexpr int kRows = 1000;

// A browser-style export: quoted cells, a comma inside one, a note that spans
// two lines on some rows, an unrecognised column, a placeholder now and then.
std::string csv_export() {
  std::string text = "name,url,username,password,note,folder,last_used\n";
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    text += "\"站点 " + n + "\",https://site" + n + ".example.com/login,user" + n + "@example.com,";
    text += (i % 17 == 0) ? "***" : "\"pw," + n + "!Xq\"";
    text += (i % 5 == 0) ? ",\"第一行 " + n + "\n第二行\"" : ",普通备注 " + n;
    text += ",工作,2024-0" + std::to_string(1 + i % 9) + "-15\n";
  }
  return text;
}

void BM_ParseMany1000Rows(benchmark::State& state) {
  const std::string text = csv_export();
  for (auto _ : state) {
    auto rows = paste::parse_many(EntryKind::Login, text);
    if (!rows.ok() || rows->size() != kRows) std::abort();
    benchmark::DoNotOptimize(rows->data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseMany1000Rows)->Unit(benchmark::kMillisecond);

void BM_ReadTableOnly(benchmark::State& state) {
  const std::string text = csv_export();
  for (auto _ : state) {
    auto table = paste::read_table(EntryKind::Login, text);
    if (!table || table->rows.size() != kRows) std::abort();
    benchmark::DoNotOptimize(table->rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadTableOnly)->Unit(benchmark::kMillisecond);

// One typical chat paste, for scale.
void BM_ParseOnePaste(benchmark::State& state) {
  const std::string text =
      "【公司邮箱】\n账号：quobe@example.cn\n密码：Qx7#mPz!9\n网址：https://mail.example.cn\n"
      "备注：前台电脑上也登录过\n标签：工作, 邮箱\n";
  for (auto _ : state) {
    auto r = paste::parse(EntryKind::Login, "", text);
    if (!r.ok()) std::abort();
    benchmark::DoNotOptimize(r->placed.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseOnePaste)->Unit(benchmark::kMicrosecond);

}  // namespace
