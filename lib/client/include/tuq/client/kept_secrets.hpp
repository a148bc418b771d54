#pragma once
// What the store is handed so that no copy of an entry it gives up takes a
// secret with it, and so that it can tell an old copy served as a new one.

#include "tuq/crypto/vault_key.hpp"
#include "tuq/store/resolve.hpp"
#include "tuq/store/sync_store.hpp"

namespace tuq::client::sync {

// Opens the copies under the vault key, moves every secret value of each
// dropped copy into the kept copy's history (EntryPayload::keep_history_of,
// stamped with the time given, newest dropped copy first) and seals the kept
// copy again. A kept copy that does not open fails with a message that says
// which side cannot be chosen; a dropped copy that does not open gives
// nothing; a failed seal fails. `key` must outlive the hook.
store::sync::KeptPayloadMerge keep_dropped_secrets(const crypto::VaultKey& key);

// Opens both copies and answers how the server's stands against the held one
// (EntryPayload::password_lineage_from). A held deletion keeps the time of
// the last save of the copy it wiped: against it, a copy saved no later
// answers Keeps, and one saved later Adds when it holds a password. A pair
// that does not open answers Keeps: the payload check refuses a server copy
// that does not open on its own.
store::sync::PasswordLineageCheck password_lineage_check(const crypto::VaultKey& key);

// Both hooks over `key`.
store::sync::PayloadHooks payload_hooks(const crypto::VaultKey& key);

}  // namespace tuq::client::sync
