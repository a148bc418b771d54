#include "tuq/store/sync_store.hpp"

#include <utility>

namespace tuq::store::sync {
namespace {

bool same_content(std::string_view kind, const Blob& payload, bool deleted, const RemoteRecord& r) {
  return kind == r.kind && deleted == r.deleted && payload == r.payload_blob;
}

// Where a server copy stands against what this device holds for its uuid.
enum class Standing {
  Held,   // exactly a copy held here: nothing to write
  Stale,  // not newer than a copy held here, yet different: refused
  Newer,  // to be taken
};

// Versions are the server's, so a copy is only known to be older when it
// does not pass the highest version seen here: the synced record's, or the
// server side of an open conflict.
Standing standing_of(const RemoteRecord& r, const std::optional<LocalRecord>& held,
                     const std::optional<ConflictRecord>& filed) {
  if (held && r.version <= held->version &&
      same_content(held->kind, held->payload_blob, held->deleted, r))
    return Standing::Held;
  if (filed && r.version <= filed->server_version &&
      same_content(filed->server_kind, filed->server_payload, filed->server_deleted, r))
    return Standing::Held;
  if (held && r.version <= held->version) return Standing::Stale;
  if (filed && r.version <= filed->server_version) return Standing::Stale;
  return Standing::Newer;
}

// One pulled record; true when it was refused.
Result<bool, StoreError> take_in(Store& s, const RemoteRecord& r) {
  TUQ_TRY(const std::optional<LocalRecord> held, s.get_record(r.record_uuid));
  TUQ_TRY(const std::optional<ConflictRecord> filed, s.get_conflict(r.record_uuid));
  switch (standing_of(r, held, filed)) {
    case Standing::Held:
      return false;
    case Standing::Stale:
      return true;
    case Standing::Newer:
      break;
  }
  // While the conflict is open, the newest server copy is the one the user
  // chooses against; the records row keeps its state so the list still
  // shows the conflict.
  if (filed) {
    TUQ_TRY_VOID(s.set_conflict_server_side(r));
    return false;
  }
  TUQ_TRY_VOID(s.apply_remote(r));
  return false;
}

Result<ConflictFiling, StoreError> file_conflict(Store& s, const std::string& uuid,
                                                 const ConflictSides& sides,
                                                 const std::string& read_hash) {
  TUQ_TRY(const std::optional<OutboxEntry> queued, s.pending_change(uuid));
  TUQ_TRY(const std::optional<ConflictRecord> filed, s.get_conflict(uuid));
  if (queued) {
    // Staged again since the local side was read: file nothing, so the newer
    // change stays queued and meets the server in the next batch.
    if (queued->local_hash != read_hash) return ConflictFiling::LeftQueued;
  } else {
    // Filed already with a local copy (a second round that pushed the same
    // change, a repeated report): an empty local side must not replace it.
    if (filed) return ConflictFiling::LeftQueued;
  }
  if (sides.has_server_copy) {
    TUQ_TRY(const std::optional<LocalRecord> held, s.get_record(uuid));
    const RemoteRecord server{uuid,
                              sides.server_kind,
                              sides.server_payload,
                              sides.server_version,
                              sides.server_updated_at,
                              sides.server_deleted,
                              {}};
    // An older copy filed as the server's side would be what "keep the
    // server's" writes over the newer one held here.
    if (standing_of(server, held, filed) == Standing::Stale) return ConflictFiling::Refused;
  }
  TUQ_TRY_VOID(s.mark_conflict(uuid, sides.local_payload, sides.local_kind, sides.server_payload,
                               sides.server_kind, sides.server_version, sides.server_updated_at,
                               sides.server_deleted));
  return queued ? ConflictFiling::TookQueued : ConflictFiling::LeftQueued;
}

}  // namespace

Result<void, StoreError> DirectSyncStore::commit_sync(std::int64_t cursor) {
  return store_.commit_sync(cursor);
}

Result<std::int64_t, StoreError> DirectSyncStore::sync_cursor() {
  return store_.sync_cursor();
}

Result<void, StoreError> DirectSyncStore::apply_pushed(const std::string& uuid,
                                                       std::int64_t version,
                                                       const std::string& pushed_hash) {
  return store_.apply_pushed(uuid, version, pushed_hash);
}

Result<void, StoreError> DirectSyncStore::apply_remote(const RemoteRecord& record) {
  return store_.apply_remote(record);
}

Result<ConflictFiling, StoreError> DirectSyncStore::mark_conflict(const std::string& uuid,
                                                                  const ConflictSides& sides,
                                                                  const std::string& read_hash) {
  return store_.transaction([&](Store& s) -> Result<ConflictFiling, StoreError> {
    return file_conflict(s, uuid, sides, read_hash);
  });
}

Result<std::int64_t, StoreError> DirectSyncStore::pending_count() {
  return store_.pending_count();
}

Result<std::optional<OutboxEntry>, StoreError> DirectSyncStore::pending_change(
    const std::string& uuid) {
  return store_.pending_change(uuid);
}

Result<std::vector<OutboxEntry>, StoreError> DirectSyncStore::pending_changes(std::size_t limit) {
  return store_.pending_changes(limit);
}

Result<std::uint64_t, StoreError> DirectSyncStore::apply_page(
    const std::vector<RemoteRecord>& records, std::int64_t cursor, std::int64_t held_cursor) {
  return store_.transaction([&](Store& s) -> Result<std::uint64_t, StoreError> {
    std::uint64_t refused = 0;
    for (const RemoteRecord& r : records) {
      TUQ_TRY(const bool stale, take_in(s, r));
      if (stale) ++refused;
    }
    TUQ_TRY_VOID(s.commit_sync(refused > 0 ? held_cursor : cursor));
    return refused;
  });
}

Result<void, StoreError> DirectSyncStore::apply_pushed_batch(
    const std::vector<PushedChange>& changes) {
  return store_.transaction([&](Store& s) -> Result<void, StoreError> {
    for (const PushedChange& c : changes) {
      TUQ_TRY_VOID(s.apply_pushed(c.record_uuid, c.version, c.pushed_hash));
    }
    return {};
  });
}

Result<Poisonable<Store>::Guard, StoreError> lock_store(Poisonable<Store>& store) {
  auto guard = store.lock();
  if (!guard.ok()) return fail(StoreError::poisoned());
  return std::move(guard).value();
}

namespace {

// Runs one DirectSyncStore operation with the lock held for just that call.
template <class F>
auto locked(Poisonable<Store>& store, F&& fn) -> std::invoke_result_t<F, DirectSyncStore&> {
  auto guard = lock_store(store);
  if (!guard.ok()) return fail(std::move(guard).error());
  DirectSyncStore direct(**guard);
  return std::forward<F>(fn)(direct);
}

}  // namespace

Result<void, StoreError> LockedSyncStore::commit_sync(std::int64_t cursor) {
  return locked(store_, [&](DirectSyncStore& s) { return s.commit_sync(cursor); });
}

Result<std::int64_t, StoreError> LockedSyncStore::sync_cursor() {
  return locked(store_, [&](DirectSyncStore& s) { return s.sync_cursor(); });
}

Result<void, StoreError> LockedSyncStore::apply_pushed(const std::string& uuid,
                                                       std::int64_t version,
                                                       const std::string& pushed_hash) {
  return locked(store_,
                [&](DirectSyncStore& s) { return s.apply_pushed(uuid, version, pushed_hash); });
}

Result<void, StoreError> LockedSyncStore::apply_remote(const RemoteRecord& record) {
  return locked(store_, [&](DirectSyncStore& s) { return s.apply_remote(record); });
}

Result<ConflictFiling, StoreError> LockedSyncStore::mark_conflict(const std::string& uuid,
                                                                  const ConflictSides& sides,
                                                                  const std::string& read_hash) {
  return locked(store_,
                [&](DirectSyncStore& s) { return s.mark_conflict(uuid, sides, read_hash); });
}

Result<std::int64_t, StoreError> LockedSyncStore::pending_count() {
  return locked(store_, [&](DirectSyncStore& s) { return s.pending_count(); });
}

Result<std::optional<OutboxEntry>, StoreError> LockedSyncStore::pending_change(
    const std::string& uuid) {
  return locked(store_, [&](DirectSyncStore& s) { return s.pending_change(uuid); });
}

Result<std::vector<OutboxEntry>, StoreError> LockedSyncStore::pending_changes(std::size_t limit) {
  return locked(store_, [&](DirectSyncStore& s) { return s.pending_changes(limit); });
}

Result<std::uint64_t, StoreError> LockedSyncStore::apply_page(
    const std::vector<RemoteRecord>& records, std::int64_t cursor, std::int64_t held_cursor) {
  return locked(store_,
                [&](DirectSyncStore& s) { return s.apply_page(records, cursor, held_cursor); });
}

Result<void, StoreError> LockedSyncStore::apply_pushed_batch(
    const std::vector<PushedChange>& changes) {
  return locked(store_, [&](DirectSyncStore& s) { return s.apply_pushed_batch(changes); });
}

}  // namespace tuq::store::sync
