#pragma once
// Settling one filed conflict the way the user chose.

#include <string_view>

#include "tuq/base/result.hpp"
#include "tuq/store/error.hpp"
#include "tuq/store/store.hpp"

namespace tuq::store::sync {

// Keeps the local side (use_local true: queued again on top of the server's
// version, a deletion staying a deletion, an edit made since the conflict
// was filed winning over the filed copy) or the server's side (use_local
// false: it becomes the synced record). Runs in one transaction, so a failure
// leaves the conflict as it was. The caller holds the store lock.
// Fails with StoreError::NotFound when the uuid has no conflict, and with
// StoreError::Invalid when the local side is asked for but none was filed.
Result<void, StoreError> resolve_conflict(Store& store, std::string_view uuid, bool use_local);

}  // namespace tuq::store::sync
