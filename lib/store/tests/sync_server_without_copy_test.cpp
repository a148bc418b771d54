// A server restored to before an entry reached it holds no copy of it at
// all. A change made here from the copy it lost goes in as a new entry once
// a whole listing shows that, a deletion too; and a conflict it answered
// without a copy meets the copy the server is given back since, so that
// keeping the server's side takes that copy and not the "no copy" filed.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sync_fake_api.hpp"
#include "sync_test_util.hpp"
#include "tuq/store/resolve.hpp"
#include "tuq/store/sync_base64.hpp"
#include "tuq/store/sync_engine.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::text_of;

const std::string kUuid = testing::uuid_of(41);

// Synced here under version 3 from a server that has lost it since; the
// stored cursor is at the beginning, as after a round that noticed the
// restore.
void held_from_a_lost_server(Store& store, bool deleted) {
  ASSERT_TRUE(store.apply_remote({kUuid, "login", blob("held"), 3, 1, deleted, ""}).ok());
  ASSERT_TRUE(store.commit_sync(0).ok());
}

// Settled: nothing open or queued here, and the records row is the copy the
// server holds, at its version.
void expect_at_rest_with(Store& store, const testing::FakeSyncApi& api) {
  EXPECT_FALSE(testing::conflict(store, kUuid));
  EXPECT_FALSE(testing::queued(store, kUuid));
  ASSERT_EQ(api.records().count(kUuid), 1u);
  const auto record = testing::record(store, kUuid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, api.records().at(kUuid).version);
  EXPECT_EQ(record->sync_state, SyncState::Synced);
}

TEST(SyncServerWithoutCopy, AChangeOfALostEntryGoesInAsANewOne) {
  const struct {
    const char* name;
    bool deleted;
  } cases[] = {
      {"an edit of a live entry", false},
      // No live entry is held here to tell a pull from a first one.
      {"a deletion again of one deleted here", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store store = testing::open_memory_store();
    DirectSyncStore direct(store, {});
    testing::FakeSyncApi api;
    held_from_a_lost_server(store, c.deleted);
    testing::stage(store, kUuid, "change", c.deleted);

    const auto round = SyncEngine(direct, api).sync();
    ASSERT_TRUE(round.ok()) << round.error().display();
    EXPECT_EQ(round->conflicts, 0u);
    expect_at_rest_with(store, api);
    ASSERT_EQ(api.records().count(kUuid), 1u);
    EXPECT_EQ(api.records().at(kUuid).deleted, c.deleted);
  }
}

TEST(SyncServerWithoutCopy, KeepingTheServersSideTakesTheCopyGivenBackSince) {
  Store store = testing::open_memory_store();
  DirectSyncStore direct(store, {});
  testing::FakeSyncApi api;
  ASSERT_TRUE(store.apply_remote({kUuid, "login", blob("held"), 3, 1, false, ""}).ok());
  testing::stage(store, kUuid, "edit");
  // The server answers the edit without a copy: filed as "no copy".
  api.scripted_push.push_back(fail(SyncError::conflict({{{kUuid, std::nullopt}}, 0})));
  const auto filed = SyncEngine(direct, api).sync();
  ASSERT_TRUE(filed.ok()) << filed.error().display();
  ASSERT_EQ(filed->conflicts, 1u);
  ASSERT_TRUE(testing::conflict(store, kUuid));
  EXPECT_EQ(testing::conflict(store, kUuid)->server_version, 0);

  // Another device gives the server back the very copy the row shows, under
  // a version of its own.
  api.put(kUuid, "login", blob("held"));
  const auto pulled = SyncEngine(direct, api).sync();
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();
  const auto conflict = testing::conflict(store, kUuid);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->server_version, 1);
  EXPECT_EQ(text_of(conflict->server_payload), "held");
  EXPECT_FALSE(conflict->server_deleted);

  ASSERT_TRUE(resolve_conflict(store, kUuid, false, {}).ok());
  const auto record = testing::record(store, kUuid);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, 1);
  EXPECT_FALSE(record->deleted);
  EXPECT_EQ(text_of(record->payload_blob), "held");
  EXPECT_EQ(record->sync_state, SyncState::Synced);
  const auto rest = SyncEngine(direct, api).sync();
  ASSERT_TRUE(rest.ok()) << rest.error().display();
  EXPECT_TRUE(rest->noop);
}

// A deletion queued here answered "without a copy": the server holds no
// copy of the entry, and the deletion says the same, so there is nothing to
// choose. It goes in as a new entry, so that the server and the other
// devices get it, instead of resting here as a conflict whose "keep the
// server's" would leave a deletion the server never gets.
TEST(SyncServerWithoutCopy, ADeletionAnsweredWithoutACopyGoesInAsANewOne) {
  Store store = testing::open_memory_store();
  DirectSyncStore direct(store, {});
  testing::FakeSyncApi api;
  ASSERT_TRUE(store.apply_remote({kUuid, "login", blob("held"), 3, 1, false, ""}).ok());
  testing::stage(store, kUuid, "wiped", true);
  api.scripted_push.push_back(fail(SyncError::conflict({{{kUuid, std::nullopt}}, 0})));

  const auto round = SyncEngine(direct, api).sync();
  ASSERT_TRUE(round.ok()) << round.error().display();
  EXPECT_EQ(round->conflicts, 0u);
  expect_at_rest_with(store, api);
  EXPECT_TRUE(api.records().at(kUuid).deleted);
  EXPECT_TRUE(testing::record(store, kUuid)->deleted);
}

// A conflict open when the server was restored to before the entry reached
// it: the whole listing names neither side. Whichever side the person keeps
// then goes in as a new entry, instead of onto the version the server lost
// (answered "without a copy", which would read as the server's deletion).
TEST(SyncServerWithoutCopy, AConflictOpenWhenTheServerLostTheEntryGoesInEitherWay) {
  for (const bool use_local : {true, false}) {
    SCOPED_TRACE(use_local ? "keeping this device's" : "keeping the server's");
    Store store = testing::open_memory_store();
    DirectSyncStore direct(store, {});
    testing::FakeSyncApi api;
    ASSERT_TRUE(store.apply_remote({kUuid, "login", blob("held"), 3, 1, false, ""}).ok());
    testing::stage(store, kUuid, "edit");
    ASSERT_TRUE(
        store.mark_conflict(kUuid, blob("edit"), "login", blob("theirs"), "login", 4, 2, false)
            .ok());
    // The cursor a round before the restore left, past the empty server's.
    ASSERT_TRUE(store.commit_sync(6).ok());

    const auto listed = SyncEngine(direct, api).sync();
    ASSERT_FALSE(listed.ok());  // the round says the server went back
    ASSERT_TRUE(testing::conflict(store, kUuid));
    EXPECT_EQ(testing::conflict(store, kUuid)->server_version, 0);

    ASSERT_TRUE(resolve_conflict(store, kUuid, use_local).ok());
    const auto settled = SyncEngine(direct, api).sync();
    ASSERT_TRUE(settled.ok()) << settled.error().display();
    EXPECT_EQ(settled->conflicts, 0u);
    expect_at_rest_with(store, api);
    ASSERT_EQ(api.records().count(kUuid), 1u);
    EXPECT_EQ(api.records().at(kUuid).payload, encode_base64(blob(use_local ? "edit" : "theirs")));
  }
}

}  // namespace
}  // namespace tuq::store::sync
