/*
 * Sets up and reads back single entries of a store, and lets a test listen in on the engine's
 * store calls. stage() queues a change; queued(), record() and conflict() then show the outbox
 * entry, the record and the open conflict of a uuid, turning a store error into a test failure
 * plus an empty optional. A ProbeSyncStore goes between the engine and a real SyncStore: its
 * overrides act first, then hand the call down through ForwardingSyncStore to the wrapped store,
 * whose answer comes back unchanged.
 */
#pragma once
// Helpers shared by the sync tests: record payloads, staging, and a
// SyncStore wrapper that watches and interrupts the engine's store calls.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tuq/store/store.hpp"
#include "tuq/store/sync_store.hpp"

namespace tuq::store::sync::testing {

// Zero-pads i to the twelve digits of the last group: 41 gives
// 00000000-0000-4000-8000-000000000041. The same number names the same entry wherever a test uses
// it, and the 36 characters with their terminator fit buf.
inline std::string uuid_of(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", i);
  return buf;
}

// Stands in for a sealed payload: distinct text for every distinct edit.
inline Blob blob(const std::string& text) {
  return Blob(text.begin(), text.end());
}

// Undoes blob() byte for byte, so that a test can compare payloads as readable text.
inline std::string text_of(const Blob& b) {
  return std::string(b.begin(), b.end());
}

inline Store open_memory_store() {
  auto s = Store::open_in_memory();
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which compiles only in a
  // void function. The readers below use EXPECT for the same reason.
  EXPECT_TRUE(s.ok());
  return std::move(s).value();
}

inline void stage(Store& store, const std::string& uuid, const std::string& content,
                  bool deleted = false, const std::string& kind = "login") {
  RecordPatch p;
  p.record_uuid = uuid;
  p.kind = kind;
  // Set for a deletion as well, so a queued deletion still carries its content as payload.
  p.payload_blob = blob(content);
  p.deleted = deleted;
  // A failure here returns from stage() only; the calling test runs on with the failure recorded.
  ASSERT_TRUE(store.stage_change(p).ok());
}

inline std::optional<OutboxEntry> queued(Store& store, const std::string& uuid) {
  auto r = store.pending_change(uuid);
  EXPECT_TRUE(r.ok());
  // Two layers: r tells whether the read worked, *r whether a change is waiting. The value is
  // taken only from an ok result.
  return r.ok() ? *r : std::nullopt;
}

inline std::optional<LocalRecord> record(Store& store, const std::string& uuid) {
  auto r = store.get_record(uuid);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::nullopt;
}

inline std::optional<ConflictRecord> conflict(Store& store, const std::string& uuid) {
  auto r = store.get_conflict(uuid);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::nullopt;
}

// Forwards every call to another SyncStore; test decorators derive from it
// and override only the calls they watch.
class ForwardingSyncStore : public SyncStore {
 public:
  // Calls the wrapped store makes on itself do not come back through this object, so a decorator
  // sees just the calls made on the decorator.
  explicit ForwardingSyncStore(SyncStore& inner) : inner_(inner) {}

  Result<void, StoreError> commit_sync(std::int64_t cursor) override {
    return inner_.commit_sync(cursor);
  }
  Result<std::int64_t, StoreError> sync_cursor() override { return inner_.sync_cursor(); }
  Result<void, StoreError> apply_pushed(const std::string& uuid, std::int64_t version,
                                        const std::string& hash) override {
    return inner_.apply_pushed(uuid, version, hash);
  }
  Result<void, StoreError> apply_remote(const RemoteRecord& record) override {
    return inner_.apply_remote(record);
  }
  Result<ConflictFiling, StoreError> mark_conflict(const std::string& uuid,
                                                   const ConflictSides& sides,
                                                   const std::string& read_hash) override {
    return inner_.mark_conflict(uuid, sides, read_hash);
  }
  Result<std::int64_t, StoreError> pending_count() override { return inner_.pending_count(); }
  Result<std::optional<OutboxEntry>, StoreError> pending_change(const std::string& uuid) override {
    return inner_.pending_change(uuid);
  }
  Result<std::vector<OutboxEntry>, StoreError> pending_changes(std::size_t limit) override {
    return inner_.pending_changes(limit);
  }
  Result<PageIntake, StoreError> apply_page(const std::vector<RemoteRecord>& records,
                                            std::int64_t cursor,
                                            std::int64_t held_cursor) override {
    return inner_.apply_page(records, cursor, held_cursor);
  }
  Result<void, StoreError> apply_pushed_batch(const std::vector<PushedChange>& changes) override {
    return inner_.apply_pushed_batch(changes);
  }
  Result<std::vector<std::string>, StoreError> bring_back_unlisted(
      const std::set<std::string>& listed) override {
    return inner_.bring_back_unlisted(listed);
  }
  Result<std::vector<std::string>, StoreError> bring_back_over(
      const std::vector<RemoteRecord>& forged) override {
    return inner_.bring_back_over(forged);
  }
  Result<std::int64_t, StoreError> server_live_count() override {
    return inner_.server_live_count();
  }
  Result<std::int64_t, StoreError> live_offset() override { return inner_.live_offset(); }
  Result<void, StoreError> set_live_offset(std::int64_t offset) override {
    return inner_.set_live_offset(offset);
  }
  Result<std::int64_t, StoreError> pushed_seq() override { return inner_.pushed_seq(); }
  Result<void, StoreError> set_pushed_seq(std::int64_t seq) override {
    return inner_.set_pushed_seq(seq);
  }
  Result<LiveSwing, StoreError> queued_live_swing() override { return inner_.queued_live_swing(); }
  Result<std::vector<std::optional<LocalRecord>>, StoreError> synced_records(
      const std::vector<std::string>& uuids) override {
    return inner_.synced_records(uuids);
  }

 private:
  // Borrowed: the wrapped store has to outlive this object.
  SyncStore& inner_;
};

// Notes the cursor of every applied page and runs a hook before a conflict
// is filed.
class ProbeSyncStore final : public ForwardingSyncStore {
 public:
  using ForwardingSyncStore::ForwardingSyncStore;

  // In call order, and noted before the wrapped store runs, so a page it refuses is listed too.
  std::vector<std::int64_t> page_cursors;
  // May stay empty. It runs before this call files anything, so a test can change the store at
  // that moment; the sides and read_hash passed on are still those the caller made beforehand.
  std::function<void(const std::string& uuid)> before_mark_conflict;

  Result<ConflictFiling, StoreError> mark_conflict(const std::string& uuid,
                                                   const ConflictSides& sides,
                                                   const std::string& read_hash) override {
    // Calling an empty std::function throws std::bad_function_call.
    if (before_mark_conflict) before_mark_conflict(uuid);
    // Qualified, since a plain mark_conflict() would call this override again without end.
    return ForwardingSyncStore::mark_conflict(uuid, sides, read_hash);
  }
  Result<PageIntake, StoreError> apply_page(const std::vector<RemoteRecord>& records,
                                            std::int64_t cursor,
                                            std::int64_t held_cursor) override {
    page_cursors.push_back(cursor);
    return ForwardingSyncStore::apply_page(records, cursor, held_cursor);
  }
};

}  // namespace tuq::store::sync::testing
