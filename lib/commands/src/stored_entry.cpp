/*
 * Finds the copy of an entry that this device should show, opens it, and queues a changed one.
 * Reading goes from the pending row to the copy filed in a conflict to the record, and stops at
 * the first that applies. Store and crypto failures become command errors, while a missing entry
 * is an empty answer from read_stored and an error from require_stored.
 */
#include "stored_entry.hpp"

#include "tuq/entry/record.hpp"

namespace tuq::commands::detail {

client::CommandResult<std::optional<StoredEntry>> read_stored(store::Store& store,
                                                              std::string_view uuid) {
  auto pending = store.pending_change(uuid);
  if (!pending.ok()) return fail(client::CommandError(pending.error()));
  if (*pending) {
    store::OutboxEntry& row = **pending;
    // The initializers go by position, so their order must follow the fields of StoredEntry:
    // pending, filed, version, time, deleted. The version is 0 because the server has not accepted
    // this copy.
    return std::optional<StoredEntry>(StoredEntry{std::move(row.kind), std::move(row.payload_blob),
                                                  true, false, 0, row.updated_at, row.deleted});
  }
  auto record = store.get_record(uuid);
  if (!record.ok()) return fail(client::CommandError(record.error()));
  // A conflict may have been filed for an entry never synced, which has no
  // record.
  if (!*record || (*record)->sync_state == store::SyncState::Conflict) {
    auto conflict = store.get_conflict(uuid);
    if (!conflict.ok()) return fail(client::CommandError(conflict.error()));
    // A filed deletion or an empty payload falls through to the record below, which may itself be
    // missing.
    if (*conflict && !(*conflict)->local_deleted && !(*conflict)->local_payload.empty()) {
      store::ConflictRecord& filed = **conflict;
      StoredEntry stored;
      stored.kind = std::move(filed.local_kind);
      stored.payload_blob = std::move(filed.local_payload);
      stored.pending = true;
      stored.filed = true;
      // The time the conflict was found serves as the time of this copy.
      stored.updated_at = filed.detected_at;
      return std::optional<StoredEntry>(std::move(stored));
    }
  }
  if (!*record) return std::optional<StoredEntry>();
  store::LocalRecord& row = **record;
  return std::optional<StoredEntry>(StoredEntry{std::move(row.kind), std::move(row.payload_blob),
                                                false, false, row.version, row.updated_at,
                                                row.deleted});
}

client::CommandResult<StoredEntry> require_stored(store::Store& store, std::string_view uuid) {
  TUQ_TRY(std::optional<StoredEntry> stored, read_stored(store, uuid));
  if (!stored) return fail(client::CommandError(kNoSuchEntry));
  return std::move(*stored);
}

client::CommandResult<entry::EntryPayload> open_stored(const crypto::VaultKey& key,
                                                       const StoredEntry& stored,
                                                       std::string_view uuid) {
  // The uuid and the kind go into the opening along with the bytes, so the caller must pass the
  // uuid that the copy was read under.
  auto opened = entry::record::open_payload(key, stored.payload_blob, uuid,
                                            entry::EntryKind::parse(stored.kind));
  if (!opened.ok()) return fail(client::CommandError(opened.error()));
  return std::move(opened).value();
}

client::CommandResult<void> stage(const crypto::VaultKey& key, store::Store& store,
                                  const entry::EntryPayload& payload, std::string search_text,
                                  bool deleted, std::int64_t now_ms, store::Blob* sealed_out) {
  // Sealed before the store is touched: a payload that cannot be sealed leaves the queue as it
  // was.
  auto sealed = entry::record::seal_payload(key, payload);
  if (!sealed.ok()) return fail(client::CommandError(sealed.error()));
  store::RecordPatch patch;
  patch.record_uuid = payload.uuid;
  patch.kind = std::string(payload.kind.key());
  patch.payload_blob = std::move(sealed).value();
  patch.search_text = std::move(search_text);
  patch.deleted = deleted;
  patch.updated_at = now_ms;
  auto staged = store.stage_change(patch);
  if (!staged.ok()) return fail(client::CommandError(staged.error()));
  // Handed over only once the change is queued; on an error the caller's blob is left alone.
  if (sealed_out != nullptr) *sealed_out = std::move(patch.payload_blob);
  return {};
}

}  // namespace tuq::commands::detail
