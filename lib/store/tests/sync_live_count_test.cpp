// The server's live count against the entries this device holds as the
// server's: equal counts cost nothing (no pull when nothing changed), a
// count that departs pulls from the beginning once, and a difference that a
// whole pull leaves as it was is how the server counts, never pulled again.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sync_fake_api.hpp"
#include "sync_test_util.hpp"
#include "tuq/store/sync_engine.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::FakeSyncApi;
using testing::stage;
using testing::uuid_of;

const std::vector<std::string> kStateOnly = {"state"};
const std::vector<std::string> kWholePull = {"state", "pull 0 200", "pull 200 200"};

class SyncLiveCount : public ::testing::Test {
 protected:
  Store store = testing::open_memory_store();
  DirectSyncStore direct{store};
  FakeSyncApi api;

  void SetUp() override {
    for (int i = 0; i < 300; ++i)
      api.put(uuid_of(i), "login", blob("server " + std::to_string(i)));
    ASSERT_TRUE(run().ok());
  }

  Result<SyncSummary, SyncError> run() { return SyncEngine(direct, api).sync(); }

  // One round's requests, and whether it failed.
  std::vector<std::string> round(bool* failed = nullptr) {
    api.log.clear();
    const auto r = run();
    if (failed) *failed = !r.ok();
    return api.log;
  }
};

// Whatever this device holds, when it holds what the server holds a round
// with nothing new asks for the state alone: a synced deletion, an open
// conflict against a live copy and one against a deletion all count as the
// server counts them.
TEST_F(SyncLiveCount, EqualCountsNeverPullWhenNothingChanged) {
  const struct {
    const char* name;
    std::function<void(FakeSyncApi&, Store&)> make;
  } cases[] = {
      {"nothing more", [](FakeSyncApi&, Store&) {}},
      {"a deletion from the server",
       [](FakeSyncApi& api, Store&) { api.put(uuid_of(1), "login", blob(""), true); }},
      {"a deletion from here", [](FakeSyncApi&, Store& s) { stage(s, uuid_of(2), "", true); }},
      {"a conflict against a live copy",
       [](FakeSyncApi& api, Store& s) {
         api.put(uuid_of(3), "login", blob("theirs"));
         stage(s, uuid_of(3), "mine");
       }},
      {"a conflict against a deletion",
       [](FakeSyncApi& api, Store& s) {
         api.put(uuid_of(4), "login", blob(""), true);
         stage(s, uuid_of(4), "mine");
       }},
      {"a new entry from here", [](FakeSyncApi&, Store& s) { stage(s, uuid_of(900), "new"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(api, store);
    for (int i = 0; i < 2; ++i)
      (void)run();
    EXPECT_EQ(round(), kStateOnly);
    EXPECT_EQ(store.live_offset().value(), 0);
  }
  EXPECT_EQ(store.conflict_count().value(), 2);
}

// A page that left an entry out (as pulls "since" a cursor miss what a
// restored server numbered again below it): the count falls short, and the
// same round pulls from the beginning once, says so and gets the entry.
TEST_F(SyncLiveCount, AShortCountPullsFromTheBeginningInTheSameRound) {
  api.put(uuid_of(500), "login", blob("a"));
  api.put(uuid_of(501), "login", blob("b"));
  PullResponse lossy;
  lossy.records.push_back(api.records().at(uuid_of(501)));
  lossy.next_since = api.seq();
  lossy.server_seq = api.seq();
  api.scripted_pull.push_back(lossy);

  api.log.clear();
  const auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().display().find("从头重新拉取"), std::string::npos) << r.error().display();
  EXPECT_EQ(api.log,
            (std::vector<std::string>{"state", "pull 300 200", "pull 0 200", "pull 200 200"}));
  EXPECT_TRUE(testing::record(store, uuid_of(500)).has_value());
  EXPECT_EQ(store.sync_cursor().value(), api.seq());
  EXPECT_EQ(round(), kStateOnly);
}

// A server that counts one more than it lists: one whole pull, then never
// again while the difference stays; a change from another device is pulled
// since the cursor as ever. When the server counts as it lists again, one
// more whole pull and it settles there.
TEST_F(SyncLiveCount, ADifferenceAWholePullLeavesIsPulledOnceThenKept) {
  api.counted_apart = 1;
  bool failed = false;
  EXPECT_EQ(round(&failed), kWholePull);
  EXPECT_TRUE(failed);
  EXPECT_EQ(store.live_offset().value(), 1);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(round(&failed), kStateOnly);
  EXPECT_FALSE(failed);

  api.put(uuid_of(7), "login", blob("edited elsewhere"));
  EXPECT_EQ(round(&failed), (std::vector<std::string>{"state", "pull 300 200"}));
  EXPECT_FALSE(failed);
  EXPECT_EQ(round(), kStateOnly);

  api.counted_apart = 0;
  EXPECT_EQ(round(&failed), (std::vector<std::string>{"state", "pull 0 200", "pull 201 200"}));
  EXPECT_TRUE(failed);
  EXPECT_EQ(store.live_offset().value(), 0);
  EXPECT_EQ(round(&failed), kStateOnly);
  EXPECT_FALSE(failed);
}

// The count is measured with changes queued too, but a push the server took
// whose answer was lost moves the server's count by what the change did,
// and that is no record missed: the next round pulls on from the cursor and
// settles the change, without a pull from the beginning.
TEST_F(SyncLiveCount, ALostAnswerOfAQueuedChangeIsNoRecordMissed) {
  const struct {
    const char* name;
    std::function<void(Store&)> stage_it;
  } cases[] = {
      {"a deletion", [](Store& s) { stage(s, uuid_of(5), "", true); }},
      {"a new entry", [](Store& s) { stage(s, uuid_of(901), "new"); }},
      {"an edit", [](Store& s) { stage(s, uuid_of(6), "edited here"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.stage_it(store);
    api.lose_answers = 1;
    bool failed = false;
    (void)round(&failed);
    ASSERT_TRUE(failed);
    ASSERT_EQ(store.pending_count().value(), 1);

    const std::vector<std::string> settled = round(&failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(std::count(settled.begin(), settled.end(), "pull 0 200"), 0);
    EXPECT_EQ(store.pending_count().value(), 0);
    EXPECT_EQ(round(), kStateOnly);
  }
}

}  // namespace
}  // namespace tuq::store::sync
