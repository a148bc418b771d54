#pragma once
// One synchronisation round over a server client, and the rebuild of the
// plaintext search texts that records pulled from the server arrive without.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tuq/base/poisonable.hpp"
#include "tuq/client/backend.hpp"
#include "tuq/client/command_error.hpp"
#include "tuq/client/round_key.hpp"
#include "tuq/client/sync_report.hpp"
#include "tuq/crypto/vault_key.hpp"
#include "tuq/store/store.hpp"
#include "tuq/store/sync_engine.hpp"

namespace tuq::client {

// The error of a round that ran out of memory.
inline constexpr std::string_view kOutOfMemoryText =
    "内存不够，这一轮同步没能做完（服务器的回答可能太大）。稍后会再试；关掉一些别的程序会有帮助。";

}  // namespace tuq::client

namespace tuq::client::sync {

// The check every server copy passes before it is taken (pulled, or offered
// as a conflict's server side): its payload opens under `vault_key` (without
// a key nothing does), and a deletion's payload is wiped as this program
// seals one. It answers the opened entry's search text, written with the row.
store::sync::PayloadCheck payload_check(const crypto::VaultKey* vault_key);

// Runs the sync engine over `client` and the store mutex (locked per store
// call) with payload_check(vault_key), and turns its result into a report;
// an engine failure is a report, not an error. Fails only when the store
// lock is poisoned or the conflict count cannot be read afterwards.
CommandResult<SyncReport> sync_once(Backend& client, Poisonable<store::Store>& store,
                                    const crypto::VaultKey* vault_key);

// The same over a round's key (none: no key, as above). When the key is
// taken back under the round (the vault was locked), the round stops before
// its next request or opening and reports kRoundStoppedText, with what it did
// before, as outcome noop.
CommandResult<SyncReport> sync_once(Backend& client, Poisonable<store::Store>& store,
                                    RoundKey* key);

// How many records one rebuild batch reads at most.
inline constexpr std::size_t kRebuildBatch = 200;

// What one batch did: how many records got a new search text, and where the
// next batch starts (none when this was the last).
struct RebuildStep {
  std::int64_t changed = 0;
  std::optional<store::ListingPosition> next;
};

// One batch of the rebuild: the next records (at most kRebuildBatch, in
// listing order after `after`) whose effective search text is empty get the
// text of their opened payload; records that do not open are skipped. One
// transaction, a savepoint per record. A store failure stops the batch and is
// answered; the records it updated before stay updated. The caller holds the
// store.
CommandResult<RebuildStep> rebuild_batch(const crypto::VaultKey& vault_key, store::Store& store,
                                         const std::optional<store::ListingPosition>& after);

// Fills in every missing search text of the effective records (deleted ones
// included), batch after batch, and answers how many records changed. The
// caller holds the store throughout; AppState::rebuild_indexes takes the
// locks per batch instead.
CommandResult<std::int64_t> rebuild_indexes(const crypto::VaultKey& vault_key, store::Store& store);

// Rebuilds one record's search text from its pending change, else its synced
// row; nothing happens when neither exists or the payload does not open.
CommandResult<void> rebuild_entry_index(const crypto::VaultKey& vault_key, store::Store& store,
                                        std::string_view record_uuid);

}  // namespace tuq::client::sync
