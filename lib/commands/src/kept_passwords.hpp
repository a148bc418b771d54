#pragma once
// What a conflict resolution hands the store so that the copy it drops
// loses no password.

#include "tuq/crypto/vault_key.hpp"
#include "tuq/store/resolve.hpp"

namespace tuq::commands::detail {

// Opens the copies under the vault key, moves every dropped copy's passwords
// into the kept copy's history (EntryPayload::keep_history_of, stamped with
// the resolution's time, newest dropped copy first) and seals the kept copy
// again. A kept copy that does not open fails the resolution with a message
// that says which side cannot be chosen; a dropped copy that does not open
// gives nothing; a failed seal fails the resolution.
store::sync::KeptPayloadMerge keep_dropped_passwords(const crypto::VaultKey& key);

}  // namespace tuq::commands::detail
