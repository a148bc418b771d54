#pragma once
// Store: the handle of the SQLite vault database (meta, records, outbox,
// conflicts). One connection, used by one thread at a time: every caller
// holds the store lock for the length of its call.
//
// Transactions. The operations that must take effect as a unit
// (save_account, stage_change, apply_pushed, mark_conflict, commit_sync and
// the reads of rekey_payloads) each run in their own transaction and leave
// no partial effect when they fail. Several operations can be grouped into
// one transaction with Store::transaction(fn); an operation called while a
// transaction is open does not open its own: it runs inside a savepoint of
// the open one, so that it still either fully applies or not at all, and
// the outer transaction commits or rolls back everything together. A
// rollback is only issued while a transaction is still open: when SQLite has
// already ended it (a trigger's RAISE(ROLLBACK), a full disk), the original
// error is reported and every later operation of that transaction fails with
// it until the transaction scope ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tuq/base/result.hpp"
#include "tuq/store/error.hpp"
#include "tuq/store/model.hpp"

namespace tuq::store {

class RecordView;
namespace sqlite {
class Statement;
}

namespace detail {
struct StoreState;
// A row of the statements that read a record (its columns in the order of
// the records table), and an owned record, seen as a RecordView.
RecordView row_view(const sqlite::Statement& row);
RecordView record_view(const LocalRecord& record);
}  // namespace detail

// SHA-256 of the bytes as 64 lower-case hex digits: the `local_hash` of
// records and outbox rows.
std::string content_hash(std::span<const std::uint8_t> bytes);

// The keyword a listing filters by: trimmed; none when absent or blank (a
// blank keyword filters nothing).
std::optional<std::string_view> listing_keyword(std::optional<std::string_view> keyword);

// Whether a listing by `keyword` (as listing_keyword gives it) lists a row of
// this search text: found with ASCII letters compared case-insensitively and
// every other byte as it is, starting at the text's first byte or where a
// UTF-8 character starts — what SQLite's instr(lower(text), lower(keyword))
// finds, without its copies.
bool keyword_matches(std::string_view search_text, std::string_view keyword);

// What this handle's database held when it was taken, as far as a listing
// can tell: two equal stamps of one Store mean that nothing a listing reads
// was written in between, neither by this connection (counted by SQLite as
// every row an INSERT, UPDATE or DELETE touched, rolled back or not, less
// the rows of meta, which no listing reads and every pull writes) nor by
// another one (PRAGMA data_version, which any commit of theirs moves).
// Schema changes are not counted: the store makes them only while it opens.
struct ChangeStamp {
  std::uint64_t connection = 0;
  std::int64_t own_changes = 0;
  std::int64_t data_version = 0;

  bool operator==(const ChangeStamp&) const = default;
};

// How far the changes queued here may move the server's count of live
// entries away from the copies this device took from it (Store::queued_live_swing).
struct LiveSwing {
  std::int64_t may_drop = 0;
  std::int64_t may_add = 0;

  bool operator==(const LiveSwing&) const = default;
};

// The schema version this build writes and understands.
inline constexpr std::int64_t kSchemaVersion = 1;

// An open transaction (or, when one is already open, a savepoint inside it).
// Destroying it without commit() rolls it back. It must not outlive its
// Store, and nested ones end before the ones around them.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Commits (or releases the savepoint). On failure the transaction is
  // rolled back and the error returned.
  Result<void, StoreError> commit();

  // Rolls back, if SQLite has not already done so. Failures are ignored.
  void rollback();

 private:
  friend class Store;
  explicit Transaction(detail::StoreState* state) : state_(state) {}
  detail::StoreState* state_;
};

// Decides, for one sealed payload, whether it is rewritten: none keeps the
// blob as it is, a value replaces it.
using PayloadTransform = std::function<std::optional<Blob>(const Blob& blob)>;

// One effective record as a listing reads it. Its texts, and its payload
// once asked for, point into the row the store is on: they last only for
// the visit, and nothing is copied unless the visitor copies it.
class RecordView {
 public:
  std::string_view record_uuid;
  std::string_view kind;
  std::int64_t version = 0;
  std::int64_t updated_at = 0;
  bool deleted = false;
  SyncState sync_state = SyncState::Dirty;
  std::string_view search_text;
  std::string_view local_hash;

  // The sealed payload, read from the row only when asked for.
  std::span<const std::uint8_t> payload() const;
  // The row as an owned record, its payload included.
  LocalRecord to_record() const;

 private:
  friend RecordView detail::row_view(const sqlite::Statement& row);
  friend RecordView detail::record_view(const LocalRecord& record);
  // A row still in its statement, whose payload is read from it on demand;
  // otherwise the payload of an owned record.
  const sqlite::Statement* statement_ = nullptr;
  std::span<const std::uint8_t> read_payload_;
};

// Called for each row of a listing, in listing order.
using RecordVisitor = std::function<void(const RecordView& row)>;

class Store {
 public:
  // How long a statement waits for another program reading or writing the
  // file (a backup tool, the sqlite3 shell) to let it go before it fails
  // with the busy text (the library's "database is locked" in brackets).
  static constexpr std::chrono::milliseconds kBusyWait{5000};

  // Opens or creates the database file (SQLite URI names allowed), then
  // initialises it (foreign keys on, schema, schema_version check). Every
  // statement waits up to `busy_wait` for another program's lock.
  static Result<Store, StoreError> open(const std::string& path,
                                        std::chrono::milliseconds busy_wait = kBusyWait);
  // The same on ":memory:".
  static Result<Store, StoreError> open_in_memory();

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // ---- meta ----

  // The value of `key`, or none when absent.
  Result<std::optional<std::string>, StoreError> get_meta(std::string_view key);
  // Inserts the pair or replaces the existing value.
  Result<void, StoreError> set_meta(std::string_view key, std::string_view value);
  // Deletes the key's row (no error when absent).
  Result<void, StoreError> delete_meta(std::string_view key);
  // Reads the twelve account keys, in one read of the meta table.
  Result<Meta, StoreError> meta();
  // Writes the account binding's eight keys in one transaction.
  Result<void, StoreError> save_account(const AccountBinding& binding);
  // This installation's UUID (v4, lower case); created and stored on first
  // use, never changed afterwards.
  Result<std::string, StoreError> device_uuid();
  // Deletes the outbox, the conflicts and the account's meta keys (each
  // statement commits by itself). Records and settings remain.
  Result<void, StoreError> reset_account_sync();

  // ---- transactions ----

  // Begins a deferred transaction, or a savepoint when one is already open.
  Result<Transaction, StoreError> transaction();

  // Runs fn(*this) in one transaction. fn returns a Result<T, E> where E can
  // be built from a StoreError; the transaction commits when fn succeeds and
  // rolls back when it fails (or throws). A failed commit is returned.
  template <class F>
  auto transaction(F&& fn) -> std::invoke_result_t<F, Store&>;

  // ---- records ----

  // The `records` row as stored, without any pending change.
  Result<std::optional<LocalRecord>, StoreError> get_record(std::string_view uuid);
  // The effective records: live only unless include_deleted; `kind` matched
  // exactly; `keyword` as listing_keyword reads it, found in search_text as
  // keyword_matches says. Ordered by updated_at descending, then uuid
  // ascending.
  Result<std::vector<LocalRecord>, StoreError> list_records(std::optional<std::string_view> keyword,
                                                            std::optional<std::string_view> kind,
                                                            bool include_deleted);
  // The same listing, each row handed to `visit` as it is read: a caller
  // that keeps what it derived from a payload, keyed by local_hash, reads
  // no payload it has seen and copies only what it uses. `visit` runs while
  // the store is reading and must not call the store.
  Result<void, StoreError> visit_records(std::optional<std::string_view> keyword,
                                         std::optional<std::string_view> kind, bool include_deleted,
                                         const RecordVisitor& visit);
  // The stamp of what the database holds now; none while a transaction is
  // open, since what it wrote can still be undone without a trace in the
  // stamp.
  Result<std::optional<ChangeStamp>, StoreError> change_stamp();
  // Up to `limit` effective records, deleted ones included, whose search
  // text is empty, in listing order and strictly after `after` when given:
  // a rebuild walks them a batch at a time, records that do not open
  // staying behind it. A synced row without a payload is not among them.
  Result<std::vector<LocalRecord>, StoreError> records_without_search_text(
      const std::optional<ListingPosition>& after, std::size_t limit);
  // Number of effective records that are not deleted. Counted once, then
  // kept current by this handle's writes (counted again after a rollback, a
  // failed write or a commit by another connection).
  Result<std::int64_t, StoreError> live_count();
  // Number of distinct uuids with a "dirty" records row or an outbox row.
  Result<std::int64_t, StoreError> dirty_count();
  // Those uuids, sorted.
  Result<std::vector<std::string>, StoreError> dirty_uuids();
  // Sets sync_state of the uuid's records row.
  Result<void, StoreError> set_sync_state(std::string_view uuid, SyncState state);
  // Sets search_text on the records row and the outbox row where it differs;
  // true when a row changed.
  Result<bool, StoreError> set_search_text(std::string_view uuid, std::string_view text);

  // ---- outbox ----

  // Queues a local change: inserts the uuid's outbox row (based on the
  // records row's version, else 0) or overwrites its content in place,
  // keeping id and base_version; a "synced" records row becomes "dirty".
  Result<void, StoreError> stage_change(const RecordPatch& patch);
  // The uuid's outbox row.
  Result<std::optional<OutboxEntry>, StoreError> pending_change(std::string_view uuid);
  // Up to `limit` outbox rows in push order (ascending id).
  Result<std::vector<OutboxEntry>, StoreError> pending_changes(std::size_t limit);
  // Number of outbox rows.
  Result<std::int64_t, StoreError> pending_count();
  // Deletes the uuid's outbox row.
  Result<void, StoreError> drop_pending(std::string_view uuid);
  // Sets base_version of the uuid's outbox row.
  Result<void, StoreError> set_base_version(std::string_view uuid, std::int64_t version);

  // ---- sync ----

  // Writes a server copy as "synced", unless the uuid has a pending change
  // (then nothing happens).
  Result<void, StoreError> apply_remote(const RemoteRecord& remote);
  // After the server accepted a push with `new_version`: when the outbox row
  // still has `pushed_hash`, moves it into records as "synced"; when it was
  // staged again meanwhile, only rebases it on `new_version`.
  Result<void, StoreError> apply_pushed(std::string_view uuid, std::int64_t new_version,
                                        std::string_view pushed_hash);
  // Notes that this device gave up the sealed copy `gone_hash` of the uuid
  // for `kept_hash` (an empty `gone_hash` names no copy: nothing is noted).
  // stage_change, apply_remote and apply_pushed note the copy they write
  // over themselves; this is for the copies a decision drops elsewhere (a
  // conflict's side not kept, a server copy brought back over).
  Result<void, StoreError> note_replaced(std::string_view uuid, std::string_view gone_hash,
                                         std::string_view kept_hash);
  // Whether this device held the sealed copy `copy_hash` of the uuid and
  // gave it up for another: such a copy is older than anything held here.
  Result<bool, StoreError> replaced_here(std::string_view uuid, std::string_view copy_hash);
  // Whether this device gave up the sealed copy `copy_hash` of the uuid for
  // `by_hash` itself: a change saved straight over the synced copy, not over
  // another change queued in between.
  Result<bool, StoreError> replaced_by(std::string_view uuid, std::string_view copy_hash,
                                       std::string_view by_hash);
  // Records a refused change: stores both sides (replacing an earlier
  // conflict of the uuid), marks the records row "conflict" and takes the
  // change out of the outbox.
  Result<void, StoreError> mark_conflict(std::string_view uuid,
                                         std::span<const std::uint8_t> local_payload,
                                         std::string_view local_kind,
                                         std::span<const std::uint8_t> server_payload,
                                         std::string_view server_kind, std::int64_t server_version,
                                         std::int64_t server_updated_at, bool server_deleted);
  // Replaces the server side of the uuid's conflict with a newer server copy
  // (pulled while the conflict is open), keeping its local side and the
  // records row as they are; no effect without a conflict.
  Result<void, StoreError> set_conflict_server_side(const RemoteRecord& server);
  // The uuid's conflicts row.
  Result<std::optional<ConflictRecord>, StoreError> get_conflict(std::string_view uuid);
  // Every conflict, ascending detected_at (then uuid).
  Result<std::vector<ConflictRecord>, StoreError> list_conflicts();
  // Number of conflicts rows.
  Result<std::int64_t, StoreError> conflict_count();
  // Deletes the uuid's conflicts row.
  Result<void, StoreError> clear_conflict(std::string_view uuid);
  // The stored pull cursor; 0 when absent or not an integer.
  Result<std::int64_t, StoreError> sync_cursor();
  // Stores the pull cursor and last_sync_at = now, in one transaction.
  Result<void, StoreError> commit_sync(std::int64_t cursor);
  // Number of entries live on the server as this device last took them from
  // it: the records rows not deleted (a queued change leaves its row the
  // server's copy), an open conflict's server copy standing for its row.
  // Counted again only when the change stamp moved since the last count
  // outside a transaction (a round that changed nothing reads no records),
  // and then from the kept live_count() and the entries with a change
  // queued or a conflict open: never by a pass over the records.
  Result<std::int64_t, StoreError> server_live_count();
  // How many fewer (`may_drop`) or more (`may_add`) live entries the server
  // may count than server_live_count() because of what is queued here: each
  // entry with a change queued may stand there as a copy this device pushed
  // without the answer arriving, or not at all when it was given back as
  // new. Reads the outbox and the rows it names.
  Result<LiveSwing, StoreError> queued_live_swing();
  // The stored difference between the server's live count and
  // server_live_count() after a whole pull; 0 when none.
  Result<std::int64_t, StoreError> live_offset();
  Result<void, StoreError> set_live_offset(std::int64_t offset);
  // The highest sequence the server named after applying a push of this
  // device; 0 when none is stored (a store from before the mark has none).
  Result<std::int64_t, StoreError> pushed_seq();
  Result<void, StoreError> set_pushed_seq(std::int64_t seq);

  // ---- re-key ----

  // Reads every payload (records, outbox, both sides of conflicts) in one
  // transaction, offers each to `transform`, writes the blobs it replaces
  // (with their hashes) and returns how many were rewritten.
  Result<std::uint64_t, StoreError> rekey_payloads(const PayloadTransform& transform);

 private:
  explicit Store(std::unique_ptr<detail::StoreState> state);
  static Result<Store, StoreError> open_uri(const std::string& path,
                                            std::chrono::milliseconds busy_wait);
  std::unique_ptr<detail::StoreState> state_;
};

template <class F>
auto Store::transaction(F&& fn) -> std::invoke_result_t<F, Store&> {
  using R = std::invoke_result_t<F, Store&>;
  auto tx = transaction();
  if (!tx.ok()) return ::tuq::fail(std::move(tx).error());
  R result = std::forward<F>(fn)(*this);
  if (!result.ok()) {
    tx->rollback();
    return result;
  }
  auto committed = tx->commit();
  if (!committed.ok()) return ::tuq::fail(std::move(committed).error());
  return result;
}

}  // namespace tuq::store
