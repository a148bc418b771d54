#pragma once
// Settling one filed conflict the way the user chose.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "tuq/base/result.hpp"
#include "tuq/store/error.hpp"
#include "tuq/store/model.hpp"
#include "tuq/store/store.hpp"

namespace tuq::store::sync {

// The copy a resolution keeps and the one it drops, both live.
struct ResolutionSides {
  std::string_view uuid;
  std::string_view kept_kind;
  const Blob& kept_payload;
  std::string_view dropped_kind;
  const Blob& dropped_payload;
  std::int64_t at = 0;  // when the resolution happens (Unix ms)
};

// Seals the kept payload again with what it takes over from the dropped one
// (the store cannot open payloads), or answers none to keep it as it is. A
// failure ends the resolution with nothing changed.
using KeptPayloadMerge =
    std::function<Result<std::optional<Blob>, StoreError>(const ResolutionSides& sides)>;

// Keeps the local side (use_local true: queued again on top of the server's
// version, a deletion staying a deletion, an edit made since the conflict
// was filed winning over the filed copy) or the server's side (use_local
// false: it becomes the synced record). When both copies are live, `merge`
// may rewrite the kept one; a rewritten server copy is queued on top of the
// server's version, so that what it took over reaches the other devices.
// Runs in one transaction, so a failure leaves the conflict as it was. The
// caller holds the store lock.
// Fails with StoreError::NotFound when the uuid has no conflict, and with
// StoreError::Invalid when the local side is asked for but none was filed.
Result<void, StoreError> resolve_conflict(Store& store, std::string_view uuid, bool use_local,
                                          const KeptPayloadMerge& merge = {});

}  // namespace tuq::store::sync
