#pragma once
// The rows of the first listing after a login, read while the login's key is
// derived. Argon2id keeps one core busy for most of a second and needs no
// store; at tens of thousands of entries reading the rows out of SQLite is a
// good part of the first listing, which can only start once the key is
// known. The rows read ahead stand for the store only while its change stamp
// is the one taken with them: the first listing uses them then, and reads
// the store itself otherwise.
#include <optional>
#include <thread>
#include <vector>

#include "tuq/client/app_state.hpp"
#include "tuq/store/store.hpp"

namespace tuq::commands::detail {

// The live effective rows, payloads included, in listing order, and the
// stamp of the store they were read under. Their search texts are wiped when
// they go.
struct PrefetchedRows {
  store::ChangeStamp stamp;
  std::vector<store::LocalRecord> rows;

  PrefetchedRows() = default;
  PrefetchedRows(PrefetchedRows&&) = default;
  PrefetchedRows& operator=(PrefetchedRows&&);
  PrefetchedRows(const PrefetchedRows&) = delete;
  PrefetchedRows& operator=(const PrefetchedRows&) = delete;
  ~PrefetchedRows();
};

// What a listing without filters reads, read now under the store lock the
// caller holds; none inside a transaction (no stamp stands for it) or when
// reading fails.
std::optional<PrefetchedRows> read_listing_rows(store::Store& store);

// Reads the rows on a thread of its own, from construction on; the store
// lock is taken there, so the caller must hold neither it nor the session.
// The thread is joined by take() or the destructor.
class RowPrefetch {
 public:
  explicit RowPrefetch(client::AppState& state);
  RowPrefetch(const RowPrefetch&) = delete;
  RowPrefetch& operator=(const RowPrefetch&) = delete;
  ~RowPrefetch();

  // Waits for the reading; the rows read, if any.
  std::optional<PrefetchedRows> take();

 private:
  std::optional<PrefetchedRows> rows_;
  std::thread reader_;
};

}  // namespace tuq::commands::detail
