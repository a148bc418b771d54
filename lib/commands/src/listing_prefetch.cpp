#include "listing_prefetch.hpp"

#include <system_error>
#include <utility>

#include "tuq/base/wipe.hpp"

namespace tuq::commands::detail {

namespace {

void wipe_texts(std::vector<store::LocalRecord>& rows) {
  for (store::LocalRecord& row : rows)
    wipe(row.search_text);
}

}  // namespace

PrefetchedRows& PrefetchedRows::operator=(PrefetchedRows&& other) {
  if (this != &other) {
    wipe_texts(rows);
    stamp = other.stamp;
    rows = std::move(other.rows);
  }
  return *this;
}

PrefetchedRows::~PrefetchedRows() {
  wipe_texts(rows);
}

std::optional<PrefetchedRows> read_listing_rows(store::Store& store) {
  auto stamp = store.change_stamp();
  if (!stamp.ok() || !*stamp) return std::nullopt;
  PrefetchedRows read;
  read.stamp = **stamp;
  // Nothing may unwind through the store's lock (it would be poisoned for
  // a head start): a row that cannot be copied ends the reading instead.
  bool short_of_memory = false;
  try {
    auto live = store.live_count();
    if (live.ok() && *live > 0) read.rows.reserve(static_cast<std::size_t>(*live));
  } catch (...) {
    return std::nullopt;
  }
  auto visited =
      store.visit_records(std::nullopt, std::nullopt, false, [&](const store::RecordView& row) {
        if (short_of_memory) return;
        try {
          read.rows.push_back(row.to_record());
        } catch (...) {
          short_of_memory = true;
        }
      });
  if (!visited.ok() || short_of_memory) return std::nullopt;
  return read;
}

RowPrefetch::RowPrefetch(client::AppState& state) {
  try {
    reader_ = std::thread([this, &state] {
      // Only a head start: whatever fails here leaves the listing to read
      // the store itself.
      // (read_listing_rows throws nothing while the lock is held.)
      try {
        auto store = state.store();
        if (store.ok()) rows_ = read_listing_rows(**store);
      } catch (...) {
        rows_.reset();
      }
    });
  } catch (...) {
    // No thread: the listing reads the rows itself.
  }
}

RowPrefetch::~RowPrefetch() {
  if (reader_.joinable()) reader_.join();
}

std::optional<PrefetchedRows> RowPrefetch::take() {
  if (reader_.joinable()) reader_.join();
  return std::exchange(rows_, std::nullopt);
}

}  // namespace tuq::commands::detail
