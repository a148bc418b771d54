// A conflict filed on an entry never synced here (its creation reached the
// server but the answer was lost, and another device changed it since): the
// entry has no records row of its own, yet the person must see it in the
// list, marked in conflict, until they choose a side, and either choice
// must leave it as it would have for a synced entry.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sync_test_util.hpp"
#include "tuq/store/resolve.hpp"
#include "tuq/store/sync_store.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::text_of;

const std::string kUuid = testing::uuid_of(57);
constexpr std::int64_t kServerVersion = 2;

// The server's copy the queued change meets in the 409 answer.
RemoteRecord theirs() {
  return {kUuid, "login", blob("theirs"), kServerVersion, 5, false, ""};
}

// Files the 409 answer the way a push does, against the change queued here.
void file_against_theirs(Store& store, DirectSyncStore& direct) {
  const auto change = testing::queued(store, kUuid);
  ASSERT_TRUE(change);
  const RemoteRecord server = theirs();
  ConflictSides sides;
  sides.local_payload = change->payload_blob;
  sides.local_kind = change->kind;
  sides.local_deleted = change->deleted;
  sides.server_payload = server.payload_blob;
  sides.server_kind = server.kind;
  sides.server_version = server.version;
  sides.server_updated_at = server.updated_at;
  sides.has_server_copy = true;
  const auto filing = direct.mark_conflict(kUuid, sides, change->local_hash);
  ASSERT_TRUE(filing.ok()) << filing.error().display();
  ASSERT_EQ(*filing, ConflictFiling::TookQueued);
}

// The list's rows for the entry (deleted ones too).
std::vector<LocalRecord> listed(Store& store) {
  auto rows = store.list_records(std::nullopt, std::nullopt, true);
  EXPECT_TRUE(rows.ok());
  std::vector<LocalRecord> of_entry;
  if (!rows.ok()) return of_entry;
  for (LocalRecord& r : *rows) {
    if (r.record_uuid == kUuid) of_entry.push_back(std::move(r));
  }
  return of_entry;
}

const struct {
  const char* name;
  const char* queued;
  bool deleted;
  // What the list row shows: this device's copy, or the server's when this
  // device's is a deletion (the copy the person can still keep).
  const char* shown;
} kQueued[] = {
    {"its creation", "mine", false, "mine"},
    {"a deletion of it", "wiped", true, "theirs"},
};

TEST(SyncUnsyncedConflict, TheEntryStaysListedInConflictWhileItIsOpen) {
  for (const auto& c : kQueued) {
    SCOPED_TRACE(c.name);
    Store store = testing::open_memory_store();
    DirectSyncStore direct(store, {});
    testing::stage(store, kUuid, c.queued, c.deleted);
    file_against_theirs(store, direct);

    EXPECT_FALSE(testing::queued(store, kUuid));
    const std::vector<LocalRecord> rows = listed(store);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sync_state, SyncState::Conflict);
    EXPECT_FALSE(rows[0].deleted);
    EXPECT_EQ(text_of(rows[0].payload_blob), c.shown);
    EXPECT_EQ(*store.live_count(), 1);
    // Nothing of the server's is held here: its copy stays the filed side.
    EXPECT_EQ(testing::conflict(store, kUuid)->server_version, kServerVersion);
  }
}

TEST(SyncUnsyncedConflict, ANewerServerCopyPulledWhileItIsOpenIsTheSideToChoose) {
  Store store = testing::open_memory_store();
  DirectSyncStore direct(store, {});
  testing::stage(store, kUuid, "mine");
  file_against_theirs(store, direct);
  RemoteRecord newer = theirs();
  newer.payload_blob = blob("theirs-again");
  newer.version = kServerVersion + 1;
  const auto intake = direct.apply_page({newer}, 9, 0);
  ASSERT_TRUE(intake.ok()) << intake.error().display();

  const auto filed = testing::conflict(store, kUuid);
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->server_version, kServerVersion + 1);
  EXPECT_EQ(text_of(filed->server_payload), "theirs-again");
  const std::vector<LocalRecord> rows = listed(store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sync_state, SyncState::Conflict);
  EXPECT_EQ(text_of(rows[0].payload_blob), "mine");
}

TEST(SyncUnsyncedConflict, EitherChoiceLeavesTheEntryAsForASyncedOne) {
  for (const auto& c : kQueued) {
    for (const bool use_local : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (use_local ? ", keeping mine" : ", keeping theirs"));
      Store store = testing::open_memory_store();
      DirectSyncStore direct(store, {});
      testing::stage(store, kUuid, c.queued, c.deleted);
      file_against_theirs(store, direct);
      ASSERT_TRUE(resolve_conflict(store, kUuid, use_local).ok());

      EXPECT_FALSE(testing::conflict(store, kUuid));
      const auto change = testing::queued(store, kUuid);
      const auto record = testing::record(store, kUuid);
      const std::vector<LocalRecord> rows = listed(store);
      ASSERT_EQ(rows.size(), 1u);
      if (use_local) {
        // Goes out over the server's copy; nothing synced is held here.
        ASSERT_TRUE(change);
        EXPECT_EQ(change->base_version, kServerVersion);
        EXPECT_EQ(change->deleted, c.deleted);
        EXPECT_EQ(text_of(change->payload_blob), c.queued);
        EXPECT_FALSE(record);
        EXPECT_EQ(*store.live_count(), c.deleted ? 0 : 1);
      } else {
        EXPECT_FALSE(change);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->sync_state, SyncState::Synced);
        EXPECT_EQ(record->version, kServerVersion);
        EXPECT_EQ(text_of(record->payload_blob), "theirs");
        EXPECT_EQ(*store.live_count(), 1);
      }
    }
  }
}

}  // namespace
}  // namespace tuq::store::sync
