// A pulled copy taken as newer by its passwords though its version is not
// above the synced record's (a server that numbers versions again since a
// restore) while a change is queued here: the change was made from the
// synced record, so the two meet as a conflict rather than the change going
// out on top of a copy it never saw.

#include <gtest/gtest.h>

#include <string>

#include "sync_test_util.hpp"
#include "tuq/store/store.hpp"
#include "tuq/store/sync_store.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::text_of;

const std::string kUuid = testing::uuid_of(11);

// Every server copy keeps the held passwords and adds one.
PayloadHooks adding_a_password() {
  return {{}, [](std::string_view, const SealedCopy&, const SealedCopy&) {
            return PasswordLineage::Adds;
          }};
}

TEST(SyncRenumberedIntake, ACopyMadeFromTheSyncedRecordMeetsAQueuedChangeAsAConflict) {
  struct Case {
    const char* name;
    std::int64_t version;  // the synced record is at version 2
    bool queued;
    bool filed;
  };
  const Case cases[] = {
      {"renumbered at the synced version, a change queued", 2, true, true},
      {"renumbered below it, a change queued", 1, true, true},
      {"renumbered, nothing queued: taken", 2, false, false},
      {"newer by its version: the push meets it", 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store = testing::open_memory_store();
    DirectSyncStore direct(store, adding_a_password());
    ASSERT_TRUE(store.apply_remote({kUuid, "login", blob("synced"), 2, 1, false, ""}).ok());
    if (c.queued) testing::stage(store, kUuid, "edit");

    const RemoteRecord theirs{kUuid, "login", blob("theirs"), c.version, 50, false, ""};
    ASSERT_TRUE(direct.apply_page({theirs}, 9, 0).ok());

    const auto conflict = testing::conflict(store, kUuid);
    const auto queued = testing::queued(store, kUuid);
    const auto record = testing::record(store, kUuid);
    ASSERT_TRUE(record);
    EXPECT_EQ(conflict.has_value(), c.filed);
    if (c.filed) {
      ASSERT_TRUE(conflict);
      EXPECT_EQ(text_of(conflict->local_payload), "edit");
      EXPECT_EQ(text_of(conflict->server_payload), "theirs");
      EXPECT_EQ(conflict->server_version, c.version);
      EXPECT_FALSE(queued);
      EXPECT_EQ(record->sync_state, SyncState::Conflict);
    } else if (c.queued) {
      ASSERT_TRUE(queued);
      EXPECT_EQ(text_of(queued->payload_blob), "edit");
      EXPECT_EQ(queued->base_version, 2);
      EXPECT_EQ(text_of(record->payload_blob), "synced");
    } else {
      EXPECT_EQ(text_of(record->payload_blob), "theirs");
      EXPECT_EQ(record->version, c.version);
    }
  }
}

}  // namespace
}  // namespace tuq::store::sync
