#include "tuq/store/resolve.hpp"

#include <string>
#include <vector>

#include "tuq/store/clock.hpp"

namespace tuq::store::sync {
namespace {

Result<std::optional<Blob>, StoreError> merged(const KeptPayloadMerge& merge, std::string_view uuid,
                                               bool keeps_local, const SealedCopy& kept,
                                               const std::vector<SealedCopy>& dropped,
                                               std::int64_t at, bool sent_again = false) {
  return fold_dropped_secrets(merge,
                              ResolutionSides{uuid, keeps_local, kept, dropped, at, sent_again});
}

// The records row is marked in conflict while the conflict is filed and
// nothing pulled is written over it; only a push the server took replaces it
// (under a version that can repeat the filed one, on a server restored from
// a backup).
bool taken_since_filed(const std::optional<LocalRecord>& current) {
  return current && current->sync_state != SyncState::Conflict;
}

// Every copy the choice gives up is one this device replaced: served again
// under whatever version, it is older than the copy kept.
Result<void, StoreError> note_given_up(Store& s, std::string_view uuid,
                                       const std::vector<SealedCopy>& given_up) {
  TUQ_TRY(const std::optional<OutboxEntry> queued, s.pending_change(uuid));
  TUQ_TRY(const std::optional<LocalRecord> current, s.get_record(uuid));
  const std::string kept = queued ? queued->local_hash : current ? current->local_hash : "";
  for (const SealedCopy& copy : given_up) {
    if (!copy.payload.empty())
      TUQ_TRY_VOID(s.note_replaced(uuid, content_hash(copy.payload), kept));
  }
  return {};
}

Result<void, StoreError> keep_local(Store& s, std::string_view uuid, const ConflictRecord& c,
                                    const KeptPayloadMerge& merge) {
  const std::int64_t at = now();
  const SealedCopy filed{c.local_kind, c.local_payload, c.local_deleted};
  const SealedCopy server{c.server_kind, c.server_payload, c.server_deleted};
  TUQ_TRY(const std::optional<OutboxEntry> queued, s.pending_change(uuid));
  TUQ_TRY(const std::optional<LocalRecord> current, s.get_record(uuid));
  // A save made while the conflict was open can have gone out since and been
  // taken by the server: the synced record is then this device's newest
  // copy, made from the filed one. It goes out again on the server's
  // version all the same: the server may have lost it since (it answers
  // with it if not, and the change is settled then).
  const bool taken = taken_since_filed(current);
  // An edit made after the conflict was filed is newer than the filed copy:
  // it stays as it is and only moves onto the server's version, taking over
  // the filed copy's passwords as well as the server's.
  if (queued) {
    const SealedCopy newest{queued->kind, queued->payload_blob, queued->deleted};
    std::vector<SealedCopy> dropped{filed, server};
    if (taken) dropped.push_back({current->kind, current->payload_blob, current->deleted});
    // A deletion kept goes out as one made having seen the copies it wins
    // over, else a device holding one of them would not take it.
    TUQ_TRY(std::optional<Blob> rewritten,
            merged(merge, uuid, true, newest, dropped, at, queued->deleted));
    if (rewritten) {
      TUQ_TRY_VOID(s.stage_change(RecordPatch{std::string(uuid),
                                              queued->kind,
                                              std::move(*rewritten),
                                              {},
                                              queued->deleted,
                                              queued->updated_at}));
    }
  } else if (taken) {
    const SealedCopy newest{current->kind, current->payload_blob, current->deleted};
    TUQ_TRY(std::optional<Blob> rewritten,
            merged(merge, uuid, true, newest, {filed, server}, at, true));
    TUQ_TRY_VOID(s.stage_change(RecordPatch{
        std::string(uuid), current->kind, rewritten ? std::move(*rewritten) : current->payload_blob,
        current->search_text, current->deleted, at}));
  } else {
    if (c.local_payload.empty() && c.local_kind.empty()) {
      return fail(StoreError::invalid("这条冲突没有本机的版本可以保留，请选用服务器上的版本"));
    }
    RecordPatch patch;
    patch.record_uuid = std::string(uuid);
    patch.kind = c.local_kind;
    patch.payload_blob = c.local_payload;
    patch.deleted = c.local_deleted;
    patch.updated_at = at;
    TUQ_TRY(std::optional<Blob> rewritten, merged(merge, uuid, true, filed, {server}, at, true));
    if (rewritten) patch.payload_blob = std::move(*rewritten);
    TUQ_TRY_VOID(s.stage_change(patch));
  }
  TUQ_TRY_VOID(s.set_base_version(uuid, c.server_version));
  TUQ_TRY_VOID(note_given_up(s, uuid, {server}));
  TUQ_TRY_VOID(s.clear_conflict(uuid));
  return s.set_sync_state(uuid, SyncState::Dirty);
}

Result<void, StoreError> keep_server(Store& s, std::string_view uuid, const ConflictRecord& c,
                                     const KeptPayloadMerge& merge) {
  const std::int64_t at = now();
  TUQ_TRY(const std::optional<OutboxEntry> queued, s.pending_change(uuid));
  TUQ_TRY(const std::optional<LocalRecord> current, s.get_record(uuid));
  // A save the server took since the conflict was filed, under a version
  // above the filed one, is newer than the filed server copy and must not be
  // replaced by it. A row still in conflict is the copy the conflict was
  // filed against, whatever its version: a server that numbers versions
  // again since a restore or a replay can hold a newer copy under a lower
  // one, and keeping the row then pushes it on a version the server no
  // longer has, to be answered with the same conflict again.
  const bool taken = taken_since_filed(current);
  // A server side under no version with a copy: the server stopped listing
  // the entry while the conflict was open, and the copy is the one it held.
  // Kept, it goes in again as a new entry.
  const bool unlisted = c.server_version == 0 && !c.server_payload.empty();
  const bool taken_newer = taken && c.server_version > 0 && current->version > c.server_version;
  // A save taken under the filed version itself (a server numbering again
  // since a restore gave this device's save the number of the filed copy,
  // which it no longer holds), or taken since the server stopped listing the
  // entry. The synced record stays what the server holds, and the filed
  // copy the person keeps goes out over it, a deletion too: written under
  // the filed version it would sit beside the server's other copy for good.
  const bool over_taken =
      taken && (unlisted || (c.server_version > 0 && current->version == c.server_version));
  const SealedCopy filed_server{c.server_kind, c.server_payload, c.server_deleted};
  const SealedCopy kept = taken_newer
                              ? SealedCopy{current->kind, current->payload_blob, current->deleted}
                              : filed_server;
  // Everything this device held for the entry is given up: an edit queued
  // since the conflict was filed (newest), a save the server took meanwhile,
  // a synced copy above the filed version and the filed copy. Their
  // passwords go into the kept copy's history.
  std::vector<SealedCopy> dropped;
  if (queued) dropped.push_back({queued->kind, queued->payload_blob, queued->deleted});
  if (!taken_newer && current && (taken || current->version > c.server_version))
    dropped.push_back({current->kind, current->payload_blob, current->deleted});
  dropped.push_back({c.local_kind, c.local_payload, c.local_deleted});
  if (taken_newer) dropped.push_back(filed_server);
  TUQ_TRY(std::optional<Blob> rewritten,
          merged(merge, uuid, false, kept, dropped, at, over_taken || unlisted));

  if (queued) TUQ_TRY_VOID(s.drop_pending(uuid));
  if (!taken_newer && !over_taken) {
    RemoteRecord remote;
    remote.record_uuid = std::string(uuid);
    remote.kind = c.server_kind;
    remote.payload_blob = c.server_payload;
    remote.version = c.server_version;
    remote.updated_at = c.server_updated_at;
    remote.deleted = c.server_deleted;
    TUQ_TRY_VOID(s.apply_remote(remote));
  }
  // What the kept copy took over is queued on top of the server's version,
  // so that the other devices get it too.
  const bool goes_out = rewritten || over_taken || unlisted;
  if (rewritten) {
    TUQ_TRY_VOID(s.stage_change(RecordPatch{
        std::string(uuid), std::string(kept.kind), std::move(*rewritten), {}, kept.deleted, at}));
  } else if (goes_out) {
    TUQ_TRY_VOID(s.stage_change(RecordPatch{std::string(uuid),
                                            c.server_kind,
                                            c.server_payload,
                                            {},
                                            c.server_deleted,
                                            c.server_updated_at}));
  }
  TUQ_TRY_VOID(note_given_up(s, uuid, dropped));
  TUQ_TRY_VOID(s.clear_conflict(uuid));
  return s.set_sync_state(uuid, goes_out ? SyncState::Dirty : SyncState::Synced);
}

}  // namespace

Result<std::optional<Blob>, StoreError> fold_dropped_secrets(const KeptPayloadMerge& merge,
                                                             const ResolutionSides& sides) {
  if (!merge || (sides.kept.deleted && sides.kept.payload.empty())) return std::optional<Blob>();
  ResolutionSides shown{sides.uuid, sides.keeps_local, sides.kept, {}, sides.at, sides.sent_again};
  // A kept deletion takes no secret over; sent out again as the person's
  // choice, it is shown the live copies it wins over, so that it goes out
  // as a deletion made having seen them.
  if (!sides.kept.deleted || sides.sent_again) {
    for (const SealedCopy& copy : sides.dropped) {
      if (!copy.deleted && !copy.payload.empty()) shown.dropped.push_back(copy);
    }
  }
  return merge(shown);
}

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
