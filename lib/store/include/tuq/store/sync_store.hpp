#pragma once
// SyncStore: the sync engine's view of the local store. Each call is atomic
// on its own; between two calls other users of the store may stage changes,
// which the operations are built to tolerate (outbox check on apply_remote,
// hash comparison on apply_pushed and mark_conflict).

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tuq/base/poisonable.hpp"
#include "tuq/base/result.hpp"
#include "tuq/store/error.hpp"
#include "tuq/store/model.hpp"
#include "tuq/store/resolve.hpp"
#include "tuq/store/store.hpp"

namespace tuq::store::sync {

// Both sides of a refused change, as filed by mark_conflict.
struct ConflictSides {
  Blob local_payload;
  std::string local_kind;
  bool local_deleted = false;
  Blob server_payload;
  std::string server_kind;
  std::int64_t server_version = 0;
  std::int64_t server_updated_at = 0;
  bool server_deleted = false;
  // The server sent its copy (the server fields above are it); without one
  // they stand for "gone on the server".
  bool has_server_copy = false;

  bool operator==(const ConflictSides&) const = default;
};

// What mark_conflict did with one refused change.
enum class ConflictFiling {
  TookQueued,   // filed, and the queued row was taken out of the outbox
  LeftQueued,   // nothing taken out: filed without a queued row, or left for the next batch
  Refused,      // the server's copy is older than one filed with an open conflict: nothing filed
  BroughtBack,  // the server's copy is older than the synced one: nothing filed, the queued
                // change now goes out on top of its version
  Settled,      // the server's copy was made on top of the queued change, which the server
                // had taken unheard: nothing filed, the change settled as pushed
};

// How a live server copy stands against a live copy this device took from
// the server, by their password-like values, current or in the history.
// Against a deletion held here (the held copy flagged deleted), Adds when the
// live copy was saved after the one the deletion wiped and holds a password:
// the deletion never saw it. Never Drops then. A deletion from the server
// (the server copy flagged deleted) Drops against a live copy held here
// saved after the copy it was made from or chosen over, when that copy
// holds a password: the deletion never saw it.
enum class PasswordLineage {
  Drops,  // the server's lacks one the held copy has: an older copy, whatever its version
  Adds,   // it keeps them all and has one more: made from the held copy, whatever its version
  Keeps,  // the same values: only the versions tell
};
using PasswordLineageCheck = std::function<PasswordLineage(
    std::string_view uuid, const SealedCopy& held, const SealedCopy& server)>;

// What the store needs opened for it (it cannot open payloads): without a
// hook, only the versions tell an older copy, and nothing is taken over from
// one.
struct PayloadHooks {
  KeptPayloadMerge merge;
  PasswordLineageCheck lineage;
};

// What one pulled page did to the entries it named.
struct PageIntake {
  std::vector<std::string> refused;       // not written: the cursor stays held
  std::vector<std::string> brought_back;  // older than the copy held here, queued again on top
  std::vector<std::string> filed;         // met a change queued here: a conflict
};

// One change the server accepted: its uuid, new version and the hash of the
// payload that was pushed.
struct PushedChange {
  std::string record_uuid;
  std::int64_t version = 0;
  std::string pushed_hash;

  bool operator==(const PushedChange&) const = default;
};

class SyncStore {
 public:
  virtual ~SyncStore() = default;

  // Stores the pull cursor and the time of this pull page.
  virtual Result<void, StoreError> commit_sync(std::int64_t cursor) = 0;
  // The stored pull cursor; 0 when none.
  virtual Result<std::int64_t, StoreError> sync_cursor() = 0;

  // Settles an accepted change: a queued row whose hash still equals
  // `pushed_hash` becomes the synced record; a row staged again since only
  // moves its base version to `version`; no queued row changes nothing.
  virtual Result<void, StoreError> apply_pushed(const std::string& uuid, std::int64_t version,
                                                const std::string& pushed_hash) = 0;
  // Writes a server copy unless the uuid has a queued change.
  virtual Result<void, StoreError> apply_remote(const RemoteRecord& record) = 0;

  // Files a conflict, marks the record "conflict" and takes its queued row
  // out of the outbox, all in one transaction, but only while that row still
  // has `read_hash` (the hash of the row the local side was read from): a
  // change staged again meanwhile stays queued and nothing is filed, so it
  // meets the server again in the next batch. Without a local side (no
  // queued row), an already filed conflict is left as it is rather than
  // losing its local copy. A server copy older than the copy held here (as
  // apply_page measures it) is not filed: with a conflict open it is
  // refused and the change stays queued as it is; otherwise the change is
  // brought back as apply_page does, on top of the server copy's version.
  // A copy under a lower version than an open conflict's server side
  // leaves that side as it is: the change is filed against the newest
  // server copy known here.
  virtual Result<ConflictFiling, StoreError> mark_conflict(const std::string& uuid,
                                                           const ConflictSides& sides,
                                                           const std::string& read_hash) = 0;

  // Number of queued changes.
  virtual Result<std::int64_t, StoreError> pending_count() = 0;
  // The queued change of one uuid, if any.
  virtual Result<std::optional<OutboxEntry>, StoreError> pending_change(
      const std::string& uuid) = 0;
  // The oldest `limit` queued changes, in push order.
  virtual Result<std::vector<OutboxEntry>, StoreError> pending_changes(std::size_t limit) = 0;

  // One pulled page in one transaction, each record in order measured
  // against what is held for its uuid:
  // - exactly the copy held (same content, not a newer version): left alone,
  //   nothing written;
  // - older than the copy held: not newer than the synced record or the
  //   conflict's server side, yet different (a replay, a rollback, a server
  //   restored from a backup), or a live copy that drops a password the held
  //   copies have (PasswordLineage::Drops); but a copy at a version not
  //   above the synced record's that adds a password to it was made from it
  //   (a server restored from a backup numbers versions again) and is newer.
  //   With a conflict open on the uuid it
  //   is refused and nothing is written. Otherwise it is brought back: the
  //   copy held here (the queued change, else the synced record) is queued on
  //   top of the server copy's version, having first taken over the server
  //   copy's secrets (fold_dropped_secrets), so that the server gets the
  //   newer copy back; a hook that fails there refuses the copy instead. A
  //   queued deletion, which can take over nothing, is filed as a conflict
  //   with the server copy instead when that copy holds a secret the synced
  //   record it was made from lacks;
  // - newer while the uuid is in conflict: it becomes the conflict's server
  //   side, the records row keeps its state;
  // - newer at a version not above the synced record's while a change is
  //   queued: filed as a conflict with the queued change as the local side,
  //   since the change was made from the synced record, not from it;
  // - otherwise apply_remote.
  // Then commit_sync(cursor), or commit_sync(held_cursor) when a record was
  // refused. A failure leaves none of it.
  virtual Result<PageIntake, StoreError> apply_page(const std::vector<RemoteRecord>& records,
                                                    std::int64_t cursor,
                                                    std::int64_t held_cursor) = 0;
  // apply_pushed for each accepted change of one push batch, in one
  // transaction.
  virtual Result<void, StoreError> apply_pushed_batch(const std::vector<PushedChange>& changes) = 0;
  // After a pull of the server's whole listing: every entry (or deletion)
  // this device synced that the server no longer lists at all (restored from a backup
  // older than the entry) is queued again as a new entry, so the server
  // and the other devices get it back. Open conflicts stay open for the
  // person to settle; their server side is kept under no version and their
  // queued change based on none, so that the side kept goes in as new.
  // Answers the uuids queued, in one transaction.
  virtual Result<std::vector<std::string>, StoreError> bring_back_unlisted(
      const std::set<std::string>& listed) = 0;
  // Server copies refused as forged deletions: each entry this device holds
  // (with no conflict open) is brought back on top of the forged copy, as
  // apply_page brings back an older one, since the forgery stays on the
  // server until a device puts the entry back. Answers the uuids queued.
  virtual Result<std::vector<std::string>, StoreError> bring_back_over(
      const std::vector<RemoteRecord>& forged) = 0;

  // Store::server_live_count: the entries live on the server by the copies
  // this device took from it.
  virtual Result<std::int64_t, StoreError> server_live_count() = 0;
  // How many more the server counted than that after the last whole pull.
  virtual Result<std::int64_t, StoreError> live_offset() = 0;
  virtual Result<void, StoreError> set_live_offset(std::int64_t offset) = 0;
  // Store::pushed_seq: the sequence this device's pushes took the server to.
  virtual Result<std::int64_t, StoreError> pushed_seq() = 0;
  virtual Result<void, StoreError> set_pushed_seq(std::int64_t seq) = 0;
  // Store::queued_live_swing.
  virtual Result<LiveSwing, StoreError> queued_live_swing() = 0;
  // The synced record (Store::get_record) of each uuid, in the order asked.
  virtual Result<std::vector<std::optional<LocalRecord>>, StoreError> synced_records(
      const std::vector<std::string>& uuids) = 0;
};

// Runs each operation straight on a store the caller has to itself.
class DirectSyncStore final : public SyncStore {
 public:
  explicit DirectSyncStore(Store& store, PayloadHooks hooks = {})
      : store_(store), hooks_(std::move(hooks)) {}

  Result<void, StoreError> commit_sync(std::int64_t cursor) override;
  Result<std::int64_t, StoreError> sync_cursor() override;
  Result<void, StoreError> apply_pushed(const std::string& uuid, std::int64_t version,
                                        const std::string& pushed_hash) override;
  Result<void, StoreError> apply_remote(const RemoteRecord& record) override;
  Result<ConflictFiling, StoreError> mark_conflict(const std::string& uuid,
                                                   const ConflictSides& sides,
                                                   const std::string& read_hash) override;
  Result<std::int64_t, StoreError> pending_count() override;
  Result<std::optional<OutboxEntry>, StoreError> pending_change(const std::string& uuid) override;
  Result<std::vector<OutboxEntry>, StoreError> pending_changes(std::size_t limit) override;
  Result<PageIntake, StoreError> apply_page(const std::vector<RemoteRecord>& records,
                                            std::int64_t cursor, std::int64_t held_cursor) override;
  Result<void, StoreError> apply_pushed_batch(const std::vector<PushedChange>& changes) override;
  Result<std::vector<std::string>, StoreError> bring_back_unlisted(
      const std::set<std::string>& listed) override;
  Result<std::vector<std::string>, StoreError> bring_back_over(
      const std::vector<RemoteRecord>& forged) override;
  Result<std::int64_t, StoreError> server_live_count() override;
  Result<std::int64_t, StoreError> live_offset() override;
  Result<void, StoreError> set_live_offset(std::int64_t offset) override;
  Result<std::int64_t, StoreError> pushed_seq() override;
  Result<void, StoreError> set_pushed_seq(std::int64_t seq) override;
  Result<LiveSwing, StoreError> queued_live_swing() override;
  Result<std::vector<std::optional<LocalRecord>>, StoreError> synced_records(
      const std::vector<std::string>& uuids) override;

 private:
  Store& store_;
  PayloadHooks hooks_;
};

// Takes the shared store lock for each single operation and releases it
// before returning; never across two operations, so commands run between
// them. A poisoned lock fails the operation with StoreError::Poisoned.
class LockedSyncStore final : public SyncStore {
 public:
  explicit LockedSyncStore(Poisonable<Store>& store, PayloadHooks hooks = {})
      : store_(store), hooks_(std::move(hooks)) {}

  Result<void, StoreError> commit_sync(std::int64_t cursor) override;
  Result<std::int64_t, StoreError> sync_cursor() override;
  Result<void, StoreError> apply_pushed(const std::string& uuid, std::int64_t version,
                                        const std::string& pushed_hash) override;
  Result<void, StoreError> apply_remote(const RemoteRecord& record) override;
  Result<ConflictFiling, StoreError> mark_conflict(const std::string& uuid,
                                                   const ConflictSides& sides,
                                                   const std::string& read_hash) override;
  Result<std::int64_t, StoreError> pending_count() override;
  Result<std::optional<OutboxEntry>, StoreError> pending_change(const std::string& uuid) override;
  Result<std::vector<OutboxEntry>, StoreError> pending_changes(std::size_t limit) override;
  Result<PageIntake, StoreError> apply_page(const std::vector<RemoteRecord>& records,
                                            std::int64_t cursor, std::int64_t held_cursor) override;
  Result<void, StoreError> apply_pushed_batch(const std::vector<PushedChange>& changes) override;
  Result<std::vector<std::string>, StoreError> bring_back_unlisted(
      const std::set<std::string>& listed) override;
  Result<std::vector<std::string>, StoreError> bring_back_over(
      const std::vector<RemoteRecord>& forged) override;
  Result<std::int64_t, StoreError> server_live_count() override;
  Result<std::int64_t, StoreError> live_offset() override;
  Result<void, StoreError> set_live_offset(std::int64_t offset) override;
  Result<std::int64_t, StoreError> pushed_seq() override;
  Result<void, StoreError> set_pushed_seq(std::int64_t seq) override;
  Result<LiveSwing, StoreError> queued_live_swing() override;
  Result<std::vector<std::optional<LocalRecord>>, StoreError> synced_records(
      const std::vector<std::string>& uuids) override;

 private:
  Poisonable<Store>& store_;
  PayloadHooks hooks_;
};

// Takes the store lock; a poisoned lock is released at once and reported as
// StoreError::Poisoned.
Result<Poisonable<Store>::Guard, StoreError> lock_store(Poisonable<Store>& store);

}  // namespace tuq::store::sync
