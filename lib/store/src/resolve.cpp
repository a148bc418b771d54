#include "tuq/store/resolve.hpp"

#include <string>

#include "tuq/store/clock.hpp"

namespace tuq::store::sync {
namespace {

// One live copy of the record: its kind and sealed payload.
struct Copy {
  std::string_view kind;
  const Blob& payload;
};

Result<std::optional<Blob>, StoreError> merged(const KeptPayloadMerge& merge, std::string_view uuid,
                                               const Copy& kept, const Copy& dropped,
                                               std::int64_t at) {
  if (!merge || dropped.payload.empty()) return std::optional<Blob>();
  return merge(ResolutionSides{uuid, kept.kind, kept.payload, dropped.kind, dropped.payload, at});
}

Result<void, StoreError> keep_local(Store& s, std::string_view uuid, const ConflictRecord& c,
                                    const KeptPayloadMerge& merge) {
  const std::int64_t at = now();
  const Copy server{c.server_kind, c.server_payload};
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
    patch.updated_at = at;
    if (!c.local_deleted && !c.server_deleted) {
      TUQ_TRY(std::optional<Blob> rewritten,
              merged(merge, uuid, Copy{c.local_kind, c.local_payload}, server, at));
      if (rewritten) patch.payload_blob = std::move(*rewritten);
    }
    TUQ_TRY_VOID(s.stage_change(patch));
  } else if (!queued->deleted && !c.server_deleted) {
    TUQ_TRY(std::optional<Blob> rewritten,
            merged(merge, uuid, Copy{queued->kind, queued->payload_blob}, server, at));
    if (rewritten) {
      TUQ_TRY_VOID(s.stage_change(RecordPatch{
          std::string(uuid), queued->kind, std::move(*rewritten), {}, false, queued->updated_at}));
    }
  }
  TUQ_TRY_VOID(s.set_base_version(uuid, c.server_version));
  TUQ_TRY_VOID(s.clear_conflict(uuid));
  return s.set_sync_state(uuid, SyncState::Dirty);
}

Result<void, StoreError> keep_server(Store& s, std::string_view uuid, const ConflictRecord& c,
                                     const KeptPayloadMerge& merge) {
  const std::int64_t at = now();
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
  // The dropped local copy's passwords go into the kept server copy, queued
  // on top of it. A queued edit made since the conflict was filed still
  // holds them and goes out as it is.
  bool requeued = false;
  TUQ_TRY(const std::optional<OutboxEntry> queued, s.pending_change(uuid));
  TUQ_TRY(const std::optional<LocalRecord> kept, s.get_record(uuid));
  if (!queued && kept && !kept->deleted && !c.local_deleted) {
    TUQ_TRY(std::optional<Blob> rewritten, merged(merge, uuid, Copy{kept->kind, kept->payload_blob},
                                                  Copy{c.local_kind, c.local_payload}, at));
    if (rewritten) {
      TUQ_TRY_VOID(s.stage_change(
          RecordPatch{std::string(uuid), kept->kind, std::move(*rewritten), {}, false, at}));
      requeued = true;
    }
  }
  TUQ_TRY_VOID(s.clear_conflict(uuid));
  return s.set_sync_state(uuid, requeued ? SyncState::Dirty : SyncState::Synced);
}

}  // namespace

Result<void, StoreError> resolve_conflict(Store& store, std::string_view uuid, bool use_local,
                                          const KeptPayloadMerge& merge) {
  return store.transaction([&](Store& s) -> Result<void, StoreError> {
    TUQ_TRY(const std::optional<ConflictRecord> conflict, s.get_conflict(uuid));
    if (!conflict) return fail(StoreError::not_found(std::string(uuid)));
    return use_local ? keep_local(s, uuid, *conflict, merge)
                     : keep_server(s, uuid, *conflict, merge);
  });
}

}  // namespace tuq::store::sync
