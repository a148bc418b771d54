#pragma once
// Settling one filed conflict the way the user chose.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "tuq/base/result.hpp"
#include "tuq/store/error.hpp"
#include "tuq/store/model.hpp"
#include "tuq/store/store.hpp"

namespace tuq::store::sync {

// One sealed copy of the record as a resolution sees it.
struct SealedCopy {
  std::string_view kind;
  const Blob& payload;
  bool deleted = false;
};

// The copy a resolution keeps and the live copies it gives up.
struct ResolutionSides {
  std::string_view uuid;
  bool keeps_local = false;  // which side the user chose
  SealedCopy kept;
  // Every live copy given up: the edit queued since the conflict was filed,
  // the filed local copy, the server's copy, whichever of them is dropped,
  // newest first. A kept deletion is shown them only when sent again: it
  // takes none of their secrets, only the time of the newest.
  std::vector<SealedCopy> dropped;
  std::int64_t at = 0;  // when the resolution happens (Unix ms)
  // The kept copy goes out again as newer than copies other devices may
  // have given up for another: sealed anew even when it takes over nothing,
  // so that no device takes it for the copy it replaced.
  bool sent_again = false;
};

// Checks that the kept copy opens and seals it again with what it takes over
// from the dropped ones (the store cannot open payloads), or answers none to
// keep it as it is. A failure (a kept copy that does not open among them)
// ends the resolution with nothing changed.
using KeptPayloadMerge =
    std::function<Result<std::optional<Blob>, StoreError>(const ResolutionSides& sides)>;

// The kept copy rewritten with what it takes over from the live copies among
// `sides.dropped` (the kept copy itself shown too, a deletion as well, so
// that one that does not open is refused); none without a hook or when the
// kept copy is the empty deletion of a conflict filed without the server's
// copy, which has nothing to open. A kept deletion takes over nothing: its
// payload stays wiped. Every path that gives up a copy of an entry (either
// way of a resolution, an older server copy met by a pull or a 409 answer)
// asks through this one.
Result<std::optional<Blob>, StoreError> fold_dropped_secrets(const KeptPayloadMerge& merge,
                                                             const ResolutionSides& sides);

// Keeps the local side (use_local true: this device's newest copy, the edit
// queued since the conflict was filed or else the filed copy, queued again on
// top of the server's version, a deletion staying a deletion) or the server's
// side (use_local false: it becomes the synced record and any queued edit is
// given up). `merge` is shown the kept copy (unless it is the empty copy of a
// conflict filed without the server's) and every live copy dropped, and may
// rewrite the kept one; a rewritten server copy is queued on top of the
// server's version, so that what it took over reaches the other devices.
// Runs in one transaction, so a failure leaves the conflict as it was. The
// caller holds the store lock.
// Fails with StoreError::NotFound when the uuid has no conflict, with
// StoreError::Invalid when the local side is asked for but none was filed,
// and with merge's error.
Result<void, StoreError> resolve_conflict(Store& store, std::string_view uuid, bool use_local,
                                          const KeptPayloadMerge& merge = {});

}  // namespace tuq::store::sync
