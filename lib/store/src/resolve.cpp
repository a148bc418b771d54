#include "tuq/store/resolve.hpp"

#include <string>

#include "tuq/store/clock.hpp"

namespace tuq::store::sync {
namespace {

Result<void, StoreError> keep_local(Store& s, std::string_view uuid, const ConflictRecord& c) {
  TUQ_TRY(const std::optional<OutboxEntry> queued, s.pending_change(uuid));
  // An edit made after the conflict was filed is newer than the filed copy:
  // it stays as it is and only moves onto the server's version.
  if (!queued) {
    if (c.local_payload.empty() && c.local_kind.empty()) {
      return fail(StoreError::invalid("这条冲突没有本机的版本可以保留，请选用服务器上的版本"));
    }
    RecordPatch patch;
    patch.record_uuid = std::string(uuid);
    patch.kind = c.local_kind;
    patch.payload_blob = c.local_payload;
    patch.deleted = c.local_deleted;
    patch.updated_at = now();
    TUQ_TRY_VOID(s.stage_change(patch));
  }
  TUQ_TRY_VOID(s.set_base_version(uuid, c.server_version));
  TUQ_TRY_VOID(s.clear_conflict(uuid));
  return s.set_sync_state(uuid, SyncState::Dirty);
}

Result<void, StoreError> keep_server(Store& s, std::string_view uuid, const ConflictRecord& c) {
  TUQ_TRY(const std::optional<LocalRecord> current, s.get_record(uuid));
  // A newer server copy pulled since the conflict was filed must not be
  // replaced by the older one kept in the conflict.
  const bool pulled_newer = current && c.server_version > 0 && current->version > c.server_version;
  if (!pulled_newer) {
    RemoteRecord remote;
    remote.record_uuid = std::string(uuid);
    remote.kind = c.server_kind;
    remote.payload_blob = c.server_payload;
    remote.version = c.server_version;
    remote.updated_at = c.server_updated_at;
    remote.deleted = c.server_deleted;
    TUQ_TRY_VOID(s.apply_remote(remote));
  }
  TUQ_TRY_VOID(s.clear_conflict(uuid));
  return s.set_sync_state(uuid, SyncState::Synced);
}

}  // namespace

Result<void, StoreError> resolve_conflict(Store& store, std::string_view uuid, bool use_local) {
  return store.transaction([&](Store& s) -> Result<void, StoreError> {
    TUQ_TRY(const std::optional<ConflictRecord> conflict, s.get_conflict(uuid));
    if (!conflict) return fail(StoreError::not_found(std::string(uuid)));
    return use_local ? keep_local(s, uuid, *conflict) : keep_server(s, uuid, *conflict);
  });
}

}  // namespace tuq::store::sync
