// Keeping the server's side of a conflict filed against a copy the server
// holds under a lower version than the synced record (a server that numbers
// versions again since a restore or a replay, its copy made from the one
// held here): the synced record is the older copy, whatever its version.
// The server's copy is taken at its own version and what it takes over goes
// out on top of that version, so the conflict comes to rest.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sync_fake_api.hpp"
#include "sync_test_util.hpp"
#include "tuq/store/resolve.hpp"
#include "tuq/store/sync_base64.hpp"
#include "tuq/store/sync_engine.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::text_of;

const std::string kUuid = testing::uuid_of(31);

// Every server copy keeps the held passwords and adds one.
PayloadHooks adding_a_password() {
  return {{}, [](std::string_view, const SealedCopy&, const SealedCopy&) {
            return PasswordLineage::Adds;
          }};
}

TEST(SyncResolveRenumbered, KeepingTheServersCopyUnderALowerVersionComesToRest) {
  struct Case {
    const char* name;
    bool takes_over;  // the merge has something of the dropped copies to keep
    const char* on_server;
  };
  const Case cases[] = {
      {"something taken over goes out on the server's version", true, "merged"},
      {"nothing taken over: the server's copy is held as it is", false, "theirs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store = testing::open_memory_store();
    DirectSyncStore direct(store, adding_a_password());
    testing::FakeSyncApi api;
    // Synced here under version 4; the server, numbering again, holds a
    // copy made from it under version 1.
    ASSERT_TRUE(store.apply_remote({kUuid, "login", blob("synced"), 4, 1, false, ""}).ok());
    api.put(kUuid, "login", blob("theirs"));
    testing::stage(store, kUuid, "edit");

    const auto filed = SyncEngine(direct, api).sync();
    ASSERT_TRUE(filed.ok());
    EXPECT_EQ(filed->conflicts, 1u);
    const auto conflict = testing::conflict(store, kUuid);
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->server_version, 1);

    const KeptPayloadMerge merge =
        [&](const ResolutionSides& sides) -> Result<std::optional<Blob>, StoreError> {
      // The synced record is given up with the change: its passwords are
      // the merge's to keep.
      EXPECT_EQ(text_of(sides.kept.payload), "theirs");
      std::vector<std::string> dropped;
      for (const SealedCopy& d : sides.dropped)
        dropped.push_back(text_of(d.payload));
      EXPECT_EQ(dropped, (std::vector<std::string>{"synced", "edit"}));
      if (!c.takes_over) return std::optional<Blob>();
      return std::optional<Blob>(blob("merged"));
    };
    ASSERT_TRUE(resolve_conflict(store, kUuid, false, merge).ok());
    auto record = testing::record(store, kUuid);
    ASSERT_TRUE(record);
    EXPECT_EQ(text_of(record->payload_blob), "theirs");
    EXPECT_EQ(record->version, 1);

    const auto settled = SyncEngine(direct, api).sync();
    ASSERT_TRUE(settled.ok());
    EXPECT_EQ(settled->conflicts, 0u);
    EXPECT_FALSE(testing::conflict(store, kUuid));
    EXPECT_FALSE(testing::queued(store, kUuid));
    record = testing::record(store, kUuid);
    ASSERT_TRUE(record);
    EXPECT_EQ(text_of(record->payload_blob), c.on_server);
    EXPECT_EQ(record->sync_state, SyncState::Synced);
    EXPECT_EQ(record->version, api.records().at(kUuid).version);
    EXPECT_EQ(api.records().at(kUuid).payload, encode_base64(blob(c.on_server)));
  }
}

}  // namespace
}  // namespace tuq::store::sync
