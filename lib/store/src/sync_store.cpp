// What a device does with a copy of an entry: the decision every path of
// sync goes through (a pulled page, a 409 answer, a copy brought back, a
// whole pull after a restore; the resolutions in resolve.cpp note theirs).
//
// Older means "this device replaced it", not a smaller number. Versions are
// the server's: a restore repeats them and a liar rewrites them. What a
// device knows for certain is which sealed copies it has itself held and
// given up for another (a pull taken over its synced copy, a save over a
// queued or synced one, a push taken, a copy brought back over the server's,
// the side a resolution did not keep). The store notes each one by the hash
// of its sealed bytes in replaced_copies. So, for a server copy:
//   - the copy held here (same bytes, version not above) -> nothing to do;
//   - a copy this device replaced, under any version, deletions included ->
//     older: the copy held here (its queued change, else its synced record)
//     goes out again on top of the server's version;
//   - any other copy is weighed as before by versions and passwords (still
//     the only guide for a copy never seen here; a deletion by the time of
//     the copy it was made from or chosen over), and taken, filed as a
//     conflict with a change queued here, or brought back over; one that
//     keeps a password only the queued change set was made on top of it,
//     so the server took the change though its answer was lost: the change
//     is settled and the copy taken, no conflict.
// Whatever path drops a copy, fold_dropped_secrets puts every secret the
// dropped copy holds that the kept one lacks into the kept copy's history,
// so a deletion the person chose is the only way a secret leaves. A copy
// sent out again as the person's choice is sealed anew, so that a device
// that gave up those bytes does not take the choice for the copy it
// replaced. Versions stay the pull cursor and the push's precondition.

#include "tuq/store/sync_store.hpp"

#include <utility>

#include "tuq/store/clock.hpp"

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

// How a server copy stands against a copy held, by passwords: against a
// deletion, Adds when the live copy holds a password the deletion never
// saw; a deletion made without seeing the passwords of the live copy held
// here Drops them, whatever its version (a deletion replayed above the
// copy). Keeps when both are deletions, when nothing is held (a deletion
// without a copy) or there is no hook.
PasswordLineage lineage_of(const PayloadHooks& hooks, const RemoteRecord& r, std::string_view kind,
                           const Blob& payload, bool deleted) {
  if (!hooks.lineage || payload.empty() || r.payload_blob.empty() || (r.deleted && deleted))
    return PasswordLineage::Keeps;
  return hooks.lineage(r.record_uuid, {kind, payload, deleted},
                       {r.kind, r.payload_blob, r.deleted});
}

// Where a server copy stands, its passwords measured too: a copy newer by
// its version that drops a password the copies this device took from the
// server have is an old copy served under a new version; one not newer than
// the synced record that adds a password to it was made from it on a server
// that numbers versions again since a restore.
Standing measured(const PayloadHooks& hooks, const RemoteRecord& r,
                  const std::optional<LocalRecord>& held,
                  const std::optional<ConflictRecord>& filed, bool replaced_here) {
  const Standing by_version = standing_of(r, held, filed);
  // A copy this device held and gave up for another is older than what it
  // holds, whatever version the server puts on it: versions repeat after a
  // restore and a liar rewrites them, but what was replaced here is known.
  if (by_version != Standing::Held && replaced_here) return Standing::Stale;
  const auto against_held = [&] {
    return held ? lineage_of(hooks, r, held->kind, held->payload_blob, held->deleted)
                : PasswordLineage::Keeps;
  };
  if (by_version == Standing::Newer) {
    if (against_held() == PasswordLineage::Drops) return Standing::Stale;
    if (filed && lineage_of(hooks, r, filed->server_kind, filed->server_payload,
                            filed->server_deleted) == PasswordLineage::Drops)
      return Standing::Stale;
  }
  if (by_version == Standing::Stale && !filed && against_held() == PasswordLineage::Adds)
    return Standing::Newer;
  return by_version;
}

// Whether this device held the server's copy and gave it up for another.
Result<bool, StoreError> replaced_here(Store& s, const RemoteRecord& r) {
  if (r.payload_blob.empty()) return false;
  return s.replaced_here(r.record_uuid, content_hash(r.payload_blob));
}

// The copy of the server's held here. The row that stands in for an entry
// never synced, so that the list shows its open conflict, is none: under no
// version, it holds the copy filed (or the server's copy filed against a
// deletion) and nothing this device took from the server.
Result<std::optional<LocalRecord>, StoreError> synced_copy(Store& s, std::string_view uuid) {
  TUQ_TRY(std::optional<LocalRecord> held, s.get_record(uuid));
  if (held && held->sync_state == SyncState::Conflict && held->version == 0)
    return std::optional<LocalRecord>();
  return held;
}

// What became of one server copy.
enum class Intake { Taken, Refused, BroughtBack, Filed };

// The server holds an older copy than this device (a restore from a backup,
// a replay): the copy held here, the queued change or else the synced
// record, goes out again on top of the server's version, so that the server
// and the other devices get the newer copy back and nothing is rolled back
// here. What only the server's copy has of secrets goes into its history
// first; a queued deletion, which cannot hold them, is filed as a conflict
// with the server's copy when that copy has any. A hook that fails (the held
// copy does not open) refuses the copy instead, leaving everything as it was.
Result<Intake, StoreError> bring_back(Store& s, const PayloadHooks& hooks, const RemoteRecord& r,
                                      const std::optional<LocalRecord>& held, bool replaced_here) {
  TUQ_TRY(const std::optional<OutboxEntry> queued, s.pending_change(r.record_uuid));
  // Nothing held and nothing queued: there is no copy to bring back.
  if (!held && !queued) return Intake::Refused;
  // Taken over as a live copy's even when flagged deleted: a deletion made
  // by this program is wiped and gives nothing, but a forged one still holds
  // the secrets of the copy it was forged from.
  const SealedCopy server{r.kind, r.payload_blob, false};
  const std::int64_t at = now();
  RecordPatch patch;
  patch.record_uuid = r.record_uuid;
  if (queued) {
    patch.kind = queued->kind;
    patch.payload_blob = queued->payload_blob;
    patch.search_text = queued->search_text;
    patch.deleted = queued->deleted;
    patch.updated_at = queued->updated_at;
  } else {
    patch.kind = held->kind;
    patch.payload_blob = held->payload_blob;
    patch.search_text = held->search_text;
    patch.deleted = held->deleted;
    patch.updated_at = held->updated_at;
  }
  const SealedCopy kept{patch.kind, patch.payload_blob, patch.deleted};
  // A deletion queued here wipes the synced record it was made from; put
  // over a live copy holding a secret that record lacks (saved elsewhere on
  // a server that lost versions), it would take that secret with it. The
  // two meet as a conflict instead, and the user says which stands.
  if (queued && queued->deleted && held && !held->deleted && !r.deleted && !replaced_here) {
    auto unseen = fold_dropped_secrets(
        hooks.merge,
        ResolutionSides{
            r.record_uuid, true, {held->kind, held->payload_blob, false}, {server}, at});
    if (!unseen.ok()) return Intake::Refused;
    if (unseen->has_value()) {
      TUQ_TRY_VOID(s.mark_conflict(r.record_uuid, queued->payload_blob, queued->kind,
                                   r.payload_blob, r.kind, r.version, r.updated_at, r.deleted));
      return Intake::Filed;
    }
  }
  // Put over a copy this device had given up, the copy goes out sealed
  // anew: a device that gave up this one for that copy would otherwise
  // bring that one back in turn, for ever.
  auto folded = fold_dropped_secrets(
      hooks.merge, ResolutionSides{r.record_uuid, true, kept, {server}, at, replaced_here});
  if (!folded.ok()) return Intake::Refused;
  if (folded->has_value()) patch.payload_blob = std::move(**folded);
  // A queued change keeps its own row as it is unless it took something over.
  if (!queued || folded->has_value()) TUQ_TRY_VOID(s.stage_change(patch));
  // The server's copy is given up for the one brought back over it.
  TUQ_TRY_VOID(s.note_replaced(
      r.record_uuid, r.payload_blob.empty() ? std::string() : content_hash(r.payload_blob),
      content_hash(patch.payload_blob)));
  TUQ_TRY_VOID(s.set_base_version(r.record_uuid, r.version));
  return Intake::BroughtBack;
}

// Whether a server copy this device never held was made on top of its
// queued change, which the server then took without the answer reaching
// here: the change was saved straight over the synced copy and set a
// password that copy lacks, and the server's copy keeps every password of
// the change. Only a copy made from the change can hold that password, so
// the change is settled and the copy is the newer one. Taken, the change
// got the version after its base, and a copy made on top of it one above
// that. A change saved again over the one pushed, or one that set no
// password, leaves nothing to tell such a copy from one made elsewhere: it
// stays a conflict.
Result<bool, StoreError> made_on_top_of_queued(Store& s, const PayloadHooks& hooks,
                                               const RemoteRecord& r, const LocalRecord& held,
                                               const OutboxEntry& queued) {
  if (!hooks.lineage || held.deleted || queued.deleted || r.deleted) return false;
  if (r.version <= held.version || r.version < queued.base_version + 2) return false;
  if (held.payload_blob.empty() || queued.payload_blob.empty() || r.payload_blob.empty())
    return false;
  TUQ_TRY(const bool straight_over,
          s.replaced_by(r.record_uuid, content_hash(held.payload_blob), queued.local_hash));
  if (!straight_over) return false;
  const SealedCopy synced{held.kind, held.payload_blob, false};
  const SealedCopy change{queued.kind, queued.payload_blob, false};
  if (hooks.lineage(r.record_uuid, synced, change) != PasswordLineage::Adds) return false;
  return hooks.lineage(r.record_uuid, change, {r.kind, r.payload_blob, false}) !=
         PasswordLineage::Drops;
}

// A server copy older than the one held here that is a deletion this
// device never saw, over a live copy held here: made from another copy than
// this one, it does not win over it, nor does this copy win over the
// person's deletion. The person chooses. (One still holding the held copy's
// bytes is no deletion this program made: it is put right; a deletion
// queued here is no live copy and goes on top of it.) Asked alike of a
// pulled copy and of the one a 409 answer carries: one question, one answer.
bool unseen_deletion_over_live(const RemoteRecord& r, const LocalRecord& held,
                               const std::optional<OutboxEntry>& queued, bool replaced) {
  return r.deleted && !replaced && !held.deleted && r.payload_blob != held.payload_blob &&
         !(queued && queued->deleted);
}

// Files a deletion this device never saw against its newest copy of the
// entry: the change queued here, else the synced record.
Result<Intake, StoreError> file_unseen_deletion(Store& s, const RemoteRecord& r,
                                                const LocalRecord& held,
                                                const std::optional<OutboxEntry>& queued) {
  const Blob& local = queued ? queued->payload_blob : held.payload_blob;
  const std::string& kind = queued ? queued->kind : held.kind;
  TUQ_TRY_VOID(s.mark_conflict(r.record_uuid, local, kind, r.payload_blob, r.kind, r.version,
                               r.updated_at, true));
  return Intake::Filed;
}

// One pulled record.
Result<Intake, StoreError> take_in(Store& s, const PayloadHooks& hooks, const RemoteRecord& r) {
  TUQ_TRY(const std::optional<LocalRecord> held, synced_copy(s, r.record_uuid));
  TUQ_TRY(const std::optional<ConflictRecord> filed, s.get_conflict(r.record_uuid));
  TUQ_TRY(const bool replaced, replaced_here(s, r));
  switch (measured(hooks, r, held, filed, replaced)) {
    case Standing::Held:
      // The copy the row still shows, served above the filed server side (a
      // conflict filed while a restored server held no copy at all, and
      // since given this one back): it is the server's copy now. Left
      // filed, "keep the server's" would write the older side, and with the
      // cursor past this copy nothing would bring it here again.
      if (filed && r.version > filed->server_version) TUQ_TRY_VOID(s.set_conflict_server_side(r));
      return Intake::Taken;
    case Standing::Stale:
      // An open conflict is settled first; until then its copies stand.
      if (filed) return Intake::Refused;
      // Never synced here, yet a copy this device gave up: a change of its
      // own whose push was taken though the answer was lost.
      if (!held) return bring_back(s, hooks, r, held, replaced);
      {
        // A deletion never seen over a live copy held here: the person chooses.
        TUQ_TRY(const std::optional<OutboxEntry> queued, s.pending_change(r.record_uuid));
        if (unseen_deletion_over_live(r, *held, queued, replaced))
          return file_unseen_deletion(s, r, *held, queued);
      }
      // A deletion kept from a conflict answer without a copy has nothing
      // to send back: the server's copy is all there is.
      if (!(held->deleted && held->payload_blob.empty()))
        return bring_back(s, hooks, r, held, replaced);
      break;
    case Standing::Newer:
      break;
  }
  // While the conflict is open, the newest server copy is the one the user
  // chooses against; the records row keeps its state so the list still
  // shows the conflict.
  if (filed) {
    TUQ_TRY_VOID(s.set_conflict_server_side(r));
    return Intake::Taken;
  }
  if (held) {
    TUQ_TRY(const std::optional<OutboxEntry> queued, s.pending_change(r.record_uuid));
    if (queued) {
      TUQ_TRY(const bool on_top, made_on_top_of_queued(s, hooks, r, *held, *queued));
      // Settled as the lost answer would have, then taken over like any
      // newer copy: both are noted as replaced on the way.
      if (on_top) {
        TUQ_TRY_VOID(s.apply_pushed(r.record_uuid, r.version, queued->local_hash));
        TUQ_TRY_VOID(s.apply_remote(r));
        return Intake::Taken;
      }
    }
  }
  // Newer at a version not above the synced record's: made from it on a
  // server that numbers versions again since a restore. A change queued here
  // was made from the synced record too, and pushed on a base the server may
  // now give this copy it would go over it unseen: the two meet as a
  // conflict.
  if (held && r.version <= held->version) {
    TUQ_TRY(const std::optional<OutboxEntry> queued, s.pending_change(r.record_uuid));
    if (queued) {
      TUQ_TRY_VOID(s.mark_conflict(r.record_uuid, queued->payload_blob, queued->kind,
                                   r.payload_blob, r.kind, r.version, r.updated_at, r.deleted));
      return Intake::Filed;
    }
  }
  TUQ_TRY_VOID(s.apply_remote(r));
  return Intake::Taken;
}

Result<ConflictFiling, StoreError> file_conflict(Store& s, const PayloadHooks& hooks,
                                                 const std::string& uuid,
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
  // No copy on the server, met by a deletion queued here: the two say the
  // same, so there is nothing for the person to choose. The server knows no
  // version of the entry (it lost it, or a liar named one it never had),
  // so the deletion goes in as a new entry, as any copy the server does not
  // list does; filed, "keep the server's" would leave a deletion here that
  // the server and the other devices never get.
  if (!sides.has_server_copy && queued && queued->deleted && !filed) {
    TUQ_TRY_VOID(s.set_base_version(uuid, 0));
    return ConflictFiling::BroughtBack;
  }
  if (sides.has_server_copy) {
    TUQ_TRY(const std::optional<LocalRecord> held, synced_copy(s, uuid));
    const RemoteRecord server{uuid,
                              sides.server_kind,
                              sides.server_payload,
                              sides.server_version,
                              sides.server_updated_at,
                              sides.server_deleted,
                              {}};
    // An older copy filed as the server's side would be what "keep the
    // server's" writes over the newer one held here. The synced copy itself
    // is no conflict either, the change was made from it: under a lower
    // version (a server restored from a backup numbers its versions again),
    // or under its own while the change was put on top of an older copy the
    // server showed before.
    TUQ_TRY(const bool replaced, replaced_here(s, server));
    const Standing standing = measured(hooks, server, held, filed, replaced);
    const bool renumbered =
        standing == Standing::Held && queued && !filed && held &&
        (server.version < held->version || queued->base_version != server.version);
    if (standing == Standing::Stale || renumbered) {
      if (filed || (held && held->deleted && held->payload_blob.empty()))
        return ConflictFiling::Refused;
      if (held && unseen_deletion_over_live(server, *held, queued, replaced)) {
        TUQ_TRY_VOID(file_unseen_deletion(s, server, *held, queued));
        return queued ? ConflictFiling::TookQueued : ConflictFiling::LeftQueued;
      }
      TUQ_TRY(const Intake intake, bring_back(s, hooks, server, held, replaced));
      switch (intake) {
        case Intake::BroughtBack:
          return ConflictFiling::BroughtBack;
        case Intake::Filed:
          return ConflictFiling::TookQueued;
        case Intake::Taken:
        case Intake::Refused:
          break;
      }
      return ConflictFiling::Refused;
    }
    // Made on top of the change: the server took it, under the version after
    // its base, and the copy made over it comes with the next pull.
    if (standing == Standing::Newer && queued && held && !filed) {
      TUQ_TRY(const bool on_top, made_on_top_of_queued(s, hooks, server, *held, *queued));
      if (on_top) {
        TUQ_TRY_VOID(s.apply_pushed(uuid, queued->base_version + 1, read_hash));
        return ConflictFiling::Settled;
      }
    }
    // The newer change meets the newest server copy known here: a copy not
    // above the filed side's version (the synced copy the row still shows,
    // which the change replaced, served again) would be what "keep the
    // server's" writes, leaving this device holding another copy than the
    // server, or a version behind it, with nothing left to pull. A pulled
    // copy is answered alike: only served above the filed side is the row's
    // copy the server's again.
    if (filed && server.version <= filed->server_version) {
      TUQ_TRY_VOID(s.mark_conflict(uuid, sides.local_payload, sides.local_kind,
                                   filed->server_payload, filed->server_kind, filed->server_version,
                                   filed->server_updated_at, filed->server_deleted));
      return ConflictFiling::TookQueued;
    }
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
    return file_conflict(s, hooks_, uuid, sides, read_hash);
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

Result<PageIntake, StoreError> DirectSyncStore::apply_page(const std::vector<RemoteRecord>& records,
                                                           std::int64_t cursor,
                                                           std::int64_t held_cursor) {
  return store_.transaction([&](Store& s) -> Result<PageIntake, StoreError> {
    PageIntake intake;
    for (const RemoteRecord& r : records) {
      TUQ_TRY(const Intake took, take_in(s, hooks_, r));
      if (took == Intake::Refused) intake.refused.push_back(r.record_uuid);
      if (took == Intake::BroughtBack) intake.brought_back.push_back(r.record_uuid);
      if (took == Intake::Filed) intake.filed.push_back(r.record_uuid);
    }
    TUQ_TRY_VOID(s.commit_sync(intake.refused.empty() ? cursor : held_cursor));
    return intake;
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

Result<std::vector<std::string>, StoreError> DirectSyncStore::bring_back_unlisted(
    const std::set<std::string>& listed) {
  return store_.transaction([&](Store& s) -> Result<std::vector<std::string>, StoreError> {
    std::vector<std::string> queued;
    TUQ_TRY(const std::vector<LocalRecord> held_here,
            s.list_records(std::nullopt, std::nullopt, true));
    for (const LocalRecord& effective : held_here) {
      if (listed.count(effective.record_uuid)) continue;
      TUQ_TRY(const std::optional<LocalRecord> held, s.get_record(effective.record_uuid));
      // Never synced here: its creation is still queued. Put since on top
      // of a version the server showed (its own copy served back, or forged
      // into a deletion), it goes in as a new entry again, like any copy
      // the server lists no more.
      if (!held || held->version == 0) {
        TUQ_TRY(const std::optional<OutboxEntry> change, s.pending_change(effective.record_uuid));
        if (!change || change->base_version == 0) continue;
        TUQ_TRY_VOID(s.set_base_version(effective.record_uuid, 0));
        queued.push_back(effective.record_uuid);
        continue;
      }
      TUQ_TRY(const std::optional<ConflictRecord> filed, s.get_conflict(held->record_uuid));
      TUQ_TRY(const std::optional<OutboxEntry> change, s.pending_change(held->record_uuid));
      if (filed) {
        // The conflict stays for the person to settle, but the server holds
        // neither side any more: its copy is kept here under no version, so
        // that whichever side is kept goes in as a new entry instead of onto
        // a version the server lost (answered with a conflict "without a
        // copy", which reads as the server's deletion).
        if (filed->server_version > 0 && !filed->server_payload.empty()) {
          TUQ_TRY_VOID(s.set_conflict_server_side(RemoteRecord{held->record_uuid,
                                                               filed->server_kind,
                                                               filed->server_payload,
                                                               0,
                                                               filed->server_updated_at,
                                                               filed->server_deleted,
                                                               {}}));
        }
        if (change) TUQ_TRY_VOID(s.set_base_version(held->record_uuid, 0));
        continue;
      }
      if (!change) {
        RecordPatch patch;
        patch.record_uuid = held->record_uuid;
        patch.kind = held->kind;
        patch.payload_blob = held->payload_blob;
        patch.search_text = held->search_text;
        patch.deleted = held->deleted;
        patch.updated_at = held->updated_at;
        TUQ_TRY_VOID(s.stage_change(patch));
      }
      // The server knows no version of it: it goes in as a new entry.
      TUQ_TRY_VOID(s.set_base_version(held->record_uuid, 0));
      queued.push_back(held->record_uuid);
    }
    return queued;
  });
}

Result<std::vector<std::string>, StoreError> DirectSyncStore::bring_back_over(
    const std::vector<RemoteRecord>& forged) {
  return store_.transaction([&](Store& s) -> Result<std::vector<std::string>, StoreError> {
    std::vector<std::string> queued;
    for (const RemoteRecord& r : forged) {
      TUQ_TRY(const std::optional<LocalRecord> held, s.get_record(r.record_uuid));
      TUQ_TRY(const bool replaced, replaced_here(s, r));
      if (!held || held->version == 0) {
        // Nothing synced here, yet the forgery may name a copy this device
        // holds: its own creation, taken by the server though the push's
        // answer was lost, is still the change queued here, byte for byte
        // (or a copy it gave up for the change queued since).
        TUQ_TRY(const std::optional<OutboxEntry> change, s.pending_change(r.record_uuid));
        if (!change || (!replaced && change->payload_blob != r.payload_blob)) continue;
      }
      TUQ_TRY(const std::optional<ConflictRecord> filed, s.get_conflict(r.record_uuid));
      if (filed || (held && held->deleted && held->payload_blob.empty())) continue;
      TUQ_TRY(const Intake took, bring_back(s, hooks_, r, held, replaced));
      if (took == Intake::BroughtBack) queued.push_back(r.record_uuid);
    }
    return queued;
  });
}

Result<Poisonable<Store>::Guard, StoreError> lock_store(Poisonable<Store>& store) {
  auto guard = store.lock();
  if (!guard.ok()) return fail(StoreError::poisoned());
  return std::move(guard).value();
}

Result<std::int64_t, StoreError> DirectSyncStore::server_live_count() {
  return store_.server_live_count();
}

Result<std::int64_t, StoreError> DirectSyncStore::live_offset() {
  return store_.live_offset();
}

Result<void, StoreError> DirectSyncStore::set_live_offset(std::int64_t offset) {
  return store_.set_live_offset(offset);
}

Result<std::int64_t, StoreError> DirectSyncStore::pushed_seq() {
  return store_.pushed_seq();
}

Result<void, StoreError> DirectSyncStore::set_pushed_seq(std::int64_t seq) {
  return store_.set_pushed_seq(seq);
}

Result<LiveSwing, StoreError> DirectSyncStore::queued_live_swing() {
  return store_.queued_live_swing();
}

Result<std::vector<std::optional<LocalRecord>>, StoreError> DirectSyncStore::synced_records(
    const std::vector<std::string>& uuids) {
  std::vector<std::optional<LocalRecord>> held;
  held.reserve(uuids.size());
  for (const std::string& uuid : uuids) {
    TUQ_TRY(std::optional<LocalRecord> record, synced_copy(store_, uuid));
    held.push_back(std::move(record));
  }
  return held;
}

namespace {

// Runs one DirectSyncStore operation with the lock held for just that call.
template <class F>
auto locked(Poisonable<Store>& store, const PayloadHooks& hooks, F&& fn)
    -> std::invoke_result_t<F, DirectSyncStore&> {
  auto guard = lock_store(store);
  if (!guard.ok()) return fail(std::move(guard).error());
  DirectSyncStore direct(**guard, hooks);
  return std::forward<F>(fn)(direct);
}

}  // namespace

Result<void, StoreError> LockedSyncStore::commit_sync(std::int64_t cursor) {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.commit_sync(cursor); });
}

Result<std::int64_t, StoreError> LockedSyncStore::sync_cursor() {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.sync_cursor(); });
}

Result<void, StoreError> LockedSyncStore::apply_pushed(const std::string& uuid,
                                                       std::int64_t version,
                                                       const std::string& pushed_hash) {
  return locked(store_, hooks_,
                [&](DirectSyncStore& s) { return s.apply_pushed(uuid, version, pushed_hash); });
}

Result<void, StoreError> LockedSyncStore::apply_remote(const RemoteRecord& record) {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.apply_remote(record); });
}

Result<ConflictFiling, StoreError> LockedSyncStore::mark_conflict(const std::string& uuid,
                                                                  const ConflictSides& sides,
                                                                  const std::string& read_hash) {
  return locked(store_, hooks_,
                [&](DirectSyncStore& s) { return s.mark_conflict(uuid, sides, read_hash); });
}

Result<std::int64_t, StoreError> LockedSyncStore::pending_count() {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.pending_count(); });
}

Result<std::optional<OutboxEntry>, StoreError> LockedSyncStore::pending_change(
    const std::string& uuid) {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.pending_change(uuid); });
}

Result<std::vector<OutboxEntry>, StoreError> LockedSyncStore::pending_changes(std::size_t limit) {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.pending_changes(limit); });
}

Result<PageIntake, StoreError> LockedSyncStore::apply_page(const std::vector<RemoteRecord>& records,
                                                           std::int64_t cursor,
                                                           std::int64_t held_cursor) {
  return locked(store_, hooks_,
                [&](DirectSyncStore& s) { return s.apply_page(records, cursor, held_cursor); });
}

Result<void, StoreError> LockedSyncStore::apply_pushed_batch(
    const std::vector<PushedChange>& changes) {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.apply_pushed_batch(changes); });
}

Result<std::vector<std::string>, StoreError> LockedSyncStore::bring_back_unlisted(
    const std::set<std::string>& listed) {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.bring_back_unlisted(listed); });
}

Result<std::vector<std::string>, StoreError> LockedSyncStore::bring_back_over(
    const std::vector<RemoteRecord>& forged) {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.bring_back_over(forged); });
}

Result<std::int64_t, StoreError> LockedSyncStore::server_live_count() {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.server_live_count(); });
}

Result<std::int64_t, StoreError> LockedSyncStore::live_offset() {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.live_offset(); });
}

Result<void, StoreError> LockedSyncStore::set_live_offset(std::int64_t offset) {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.set_live_offset(offset); });
}

Result<std::int64_t, StoreError> LockedSyncStore::pushed_seq() {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.pushed_seq(); });
}

Result<void, StoreError> LockedSyncStore::set_pushed_seq(std::int64_t seq) {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.set_pushed_seq(seq); });
}

Result<LiveSwing, StoreError> LockedSyncStore::queued_live_swing() {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.queued_live_swing(); });
}

Result<std::vector<std::optional<LocalRecord>>, StoreError> LockedSyncStore::synced_records(
    const std::vector<std::string>& uuids) {
  return locked(store_, hooks_, [&](DirectSyncStore& s) { return s.synced_records(uuids); });
}

}  // namespace tuq::store::sync
