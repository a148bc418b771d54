// A push answered 409 with exactly the change pushed: settled as accepted
// under a version above the one the change was based on (its earlier push
// went through, the answer was lost). Under the base version itself the
// server would have taken the push, so it held another copy there: the
// change stays queued and goes out again. Under a lower one the server lost
// versions since: the change goes on top of it and then of what the server
// answers with.

#include <gtest/gtest.h>

#include <string>

#include "sync_fake_api.hpp"
#include "sync_test_util.hpp"
#include "tuq/store/sync_base64.hpp"
#include "tuq/store/sync_engine.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::text_of;
using testing::uuid_of;

TEST(SyncClaimedCopy, ACopyOfTheChangeSettlesItOnlyAboveItsBaseVersion) {
  struct Case {
    const char* name;
    std::int64_t claimed_version;  // the change is based on version 2
    bool settled;
  };
  const Case cases[] = {
      {"under a version above the base: the earlier push went through", 3, true},
      {"under a version below the base: put on top of it, then of the server's own", 1, false},
      {"under the base version: another copy is there", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = uuid_of(21);
    Store store = testing::open_memory_store();
    DirectSyncStore direct(store);
    testing::FakeSyncApi api;
    api.put(uuid, "login", blob("first"));
    api.put(uuid, "login", blob("second"));
    ASSERT_TRUE(SyncEngine(direct, api).sync().ok());
    testing::stage(store, uuid, "edit");
    ServerRecord claimed{uuid,  "login", encode_base64(blob("edit")), c.claimed_version, 9,
                         false, 3};
    api.scripted_push.push_back(fail(SyncError::conflict({{{uuid, claimed}}, 3})));

    const auto round = SyncEngine(direct, api).sync();
    EXPECT_EQ(round.ok(), c.settled);
    const auto queued = testing::queued(store, uuid);
    const auto record = testing::record(store, uuid);
    ASSERT_TRUE(record);
    if (c.settled) {
      EXPECT_FALSE(queued);
      EXPECT_EQ(text_of(record->payload_blob), "edit");
      EXPECT_EQ(record->version, c.claimed_version);
      continue;
    }
    ASSERT_TRUE(queued);
    EXPECT_EQ(text_of(queued->payload_blob), "edit");
    EXPECT_EQ(queued->base_version, 2);
    EXPECT_EQ(text_of(record->payload_blob), "second");
    EXPECT_FALSE(testing::conflict(store, uuid));
    // The server answers soundly again: the change reaches it.
    ASSERT_TRUE(SyncEngine(direct, api).sync().ok());
    EXPECT_FALSE(testing::queued(store, uuid));
    EXPECT_EQ(api.records().at(uuid).payload, encode_base64(blob("edit")));
  }
}

}  // namespace
}  // namespace tuq::store::sync
