#include "tuq/store/sync_store.hpp"

#include <utility>

namespace tuq::store::sync {
namespace {

Result<bool, StoreError> file_conflict(Store& s, const std::string& uuid,
                                       const ConflictSides& sides, const std::string& read_hash) {
  TUQ_TRY(const std::optional<OutboxEntry> queued, s.pending_change(uuid));
  if (queued) {
    // Staged again since the local side was read: file nothing, so the newer
    // change stays queued and meets the server in the next batch.
    if (queued->local_hash != read_hash) return false;
  } else {
    // Filed already with a local copy (a second round that pushed the same
    // change, a repeated report): an empty local side must not replace it.
    TUQ_TRY(const std::optional<ConflictRecord> filed, s.get_conflict(uuid));
    if (filed) return false;
  }
  TUQ_TRY_VOID(s.mark_conflict(uuid, sides.local_payload, sides.local_kind, sides.server_payload,
                               sides.server_kind, sides.server_version, sides.server_updated_at,
                               sides.server_deleted));
  return queued.has_value();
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

Result<bool, StoreError> DirectSyncStore::mark_conflict(const std::string& uuid,
                                                        const ConflictSides& sides,
                                                        const std::string& read_hash) {
  return store_.transaction([&](Store& s) -> Result<bool, StoreError> {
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

Result<void, StoreError> DirectSyncStore::apply_page(const std::vector<RemoteRecord>& records,
                                                     std::int64_t cursor) {
  return store_.transaction([&](Store& s) -> Result<void, StoreError> {
    for (const RemoteRecord& r : records)
      TUQ_TRY_VOID(s.apply_remote(r));
    return s.commit_sync(cursor);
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

Result<bool, StoreError> LockedSyncStore::mark_conflict(const std::string& uuid,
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

Result<void, StoreError> LockedSyncStore::apply_page(const std::vector<RemoteRecord>& records,
                                                     std::int64_t cursor) {
  return locked(store_, [&](DirectSyncStore& s) { return s.apply_page(records, cursor); });
}

Result<void, StoreError> LockedSyncStore::apply_pushed_batch(
    const std::vector<PushedChange>& changes) {
  return locked(store_, [&](DirectSyncStore& s) { return s.apply_pushed_batch(changes); });
}

}  // namespace tuq::store::sync
