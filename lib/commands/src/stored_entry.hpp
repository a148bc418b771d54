#pragma once
// The copy of an entry the commands read: this device's newest one. That is
// its pending outbox row when there is one; else, while the entry is in
// conflict, the local copy filed with the conflict (the synced row is then
// older than what this device last saved); else its synced record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tuq/client/command_error.hpp"
#include "tuq/crypto/vault_key.hpp"
#include "tuq/entry/payload.hpp"
#include "tuq/store/model.hpp"
#include "tuq/store/store.hpp"

namespace tuq::commands::detail {

struct StoredEntry {
  std::string kind;  // the kind column as stored
  store::Blob payload_blob;
  bool pending = false;      // not accepted by the server: queued, or filed in a conflict
  bool filed = false;        // the local copy filed in a conflict
  std::int64_t version = 0;  // the synced record's; 0 for a pending copy
  std::int64_t updated_at = 0;
  bool deleted = false;  // a tombstone: its payload is wiped
};

// The pending copy, else the live local copy filed in a conflict, else the
// record, else none. A filed deletion left nothing to show or edit: the
// record (the last content this device held) stands for it.
client::CommandResult<std::optional<StoredEntry>> read_stored(store::Store& store,
                                                              std::string_view uuid);

// "没有这条记录"
inline constexpr std::string_view kNoSuchEntry = "没有这条记录";

// read_stored, with kNoSuchEntry for none.
client::CommandResult<StoredEntry> require_stored(store::Store& store, std::string_view uuid);

// Opens the stored copy under its stored kind.
client::CommandResult<entry::EntryPayload> open_stored(const crypto::VaultKey& key,
                                                       const StoredEntry& stored,
                                                       std::string_view uuid);

// Seals the payload and queues it as the uuid's change, stamped `now_ms`;
// a copy of the sealed bytes into `sealed_out` when one is given.
client::CommandResult<void> stage(const crypto::VaultKey& key, store::Store& store,
                                  const entry::EntryPayload& payload, std::string search_text,
                                  bool deleted, std::int64_t now_ms,
                                  store::Blob* sealed_out = nullptr);

}  // namespace tuq::commands::detail
