#pragma once
// One synchronisation round over a server client, and the rebuild of the
// plaintext search texts that records pulled from the server arrive without.

#include <cstdint>
#include <string_view>

#include "tuq/base/poisonable.hpp"
#include "tuq/client/backend.hpp"
#include "tuq/client/command_error.hpp"
#include "tuq/client/sync_report.hpp"
#include "tuq/crypto/vault_key.hpp"
#include "tuq/store/store.hpp"

namespace tuq::client::sync {

// Runs the sync engine over `client` and the store mutex (locked per store
// call) and turns its result into a report; an engine failure is a report,
// not an error. Fails only when the store lock is poisoned or the conflict
// count cannot be read afterwards.
CommandResult<SyncReport> sync_once(Backend& client, Poisonable<store::Store>& store);

// Fills in every missing search text of the effective records (deleted ones
// included) from their opened payloads; records that do not open are
// skipped. Answers how many records changed. The caller holds the store.
CommandResult<std::int64_t> rebuild_indexes(const crypto::VaultKey& vault_key, store::Store& store);

// Rebuilds one record's search text from its pending change, else its synced
// row; nothing happens when neither exists or the payload does not open.
CommandResult<void> rebuild_entry_index(const crypto::VaultKey& vault_key, store::Store& store,
                                        std::string_view record_uuid);

}  // namespace tuq::client::sync
