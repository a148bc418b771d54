#pragma once
// What a conflict resolution hands the store so that the copy it drops
// loses no password.

#include "tuq/crypto/vault_key.hpp"
#include "tuq/store/resolve.hpp"

namespace tuq::commands::detail {

// Opens both copies under the vault key, moves the dropped copy's passwords
// into the kept copy's history (EntryPayload::keep_history_of, stamped with
// the resolution's time) and seals the kept copy again. A copy that does not
// open leaves the kept one as it is; a failed seal fails the resolution.
store::sync::KeptPayloadMerge keep_dropped_passwords(const crypto::VaultKey& key);

}  // namespace tuq::commands::detail
