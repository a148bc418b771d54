// Settling a conflict after a save made while it was open went out and the
// server took it: that copy is the newest this device holds, whichever way
// the conflict is settled, and no copy given up goes unseen by the merge.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sync_test_util.hpp"
#include "tuq/store/resolve.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::stage;
using testing::text_of;

const std::string kUuid = testing::uuid_of(9);

// What the merge hook was shown, as texts: the kept copy, then each dropped.
using Shown = std::vector<std::string>;

struct RecordingMerge {
  std::vector<Shown>& seen;
  Result<std::optional<Blob>, StoreError> operator()(const ResolutionSides& sides) const {
    Shown shown{text_of(sides.kept.payload)};
    for (const SealedCopy& d : sides.dropped)
      shown.push_back(text_of(d.payload));
    seen.push_back(shown);
    return std::optional<Blob>(blob("merged"));
  }
};

TEST(SyncResolveTaken, ASaveTheServerTookWhileTheConflictWasOpenIsKept) {
  struct Case {
    const char* name;
    std::int64_t taken_version;  // the server filed version 5
    bool use_local;
    const char* edited_since;  // staged after the taken save, or null
    Shown shown;
    const char* record_after;
  };
  const Case cases[] = {
      {"mine, above the filed version", 6, true, nullptr, {"taken", "local", "server"}, "taken"},
      {"mine, a restored server repeating the filed version",
       5,
       true,
       nullptr,
       {"taken", "local", "server"},
       "taken"},
      {"mine, a restored server below it", 2, true, nullptr, {"taken", "local", "server"}, "taken"},
      {"mine, edited again since", 5, true, "edit", {"edit", "local", "server", "taken"}, "taken"},
      {"theirs, above the filed version", 6, false, nullptr, {"taken", "local", "server"}, "taken"},
      {"theirs, a restored server repeating the filed version",
       5,
       false,
       nullptr,
       {"server", "taken", "local"},
       "taken"},
      {"theirs, edited again since",
       5,
       false,
       "edit",
       {"server", "edit", "taken", "local"},
       "taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s = testing::open_memory_store();
    ASSERT_TRUE(s.apply_remote({kUuid, "login", blob("synced"), 3, 1, false, ""}).ok());
    stage(s, kUuid, "local");
    ASSERT_TRUE(
        s.mark_conflict(kUuid, blob("local"), "login", blob("server"), "login", 5, 4, false).ok());
    // Saved while the conflict is open, pushed on the synced version and
    // taken by the server.
    stage(s, kUuid, "taken");
    const std::string hash = testing::queued(s, kUuid)->local_hash;
    ASSERT_TRUE(s.apply_pushed(kUuid, c.taken_version, hash).ok());
    if (c.edited_since) stage(s, kUuid, c.edited_since);

    std::vector<Shown> seen;
    ASSERT_TRUE(resolve_conflict(s, kUuid, c.use_local, RecordingMerge{seen}).ok());
    EXPECT_EQ(seen, std::vector<Shown>{c.shown});
    auto q = testing::queued(s, kUuid);
    ASSERT_TRUE(q);
    EXPECT_EQ(text_of(q->payload_blob), "merged");
    // On the version the server was last seen holding: above the filed
    // one, it is the taken save's.
    EXPECT_EQ(q->base_version, c.taken_version > 5 && !c.use_local ? c.taken_version : 5);
    auto rec = testing::record(s, kUuid);
    ASSERT_TRUE(rec);
    EXPECT_EQ(text_of(rec->payload_blob), c.record_after);
    EXPECT_FALSE(testing::conflict(s, kUuid));
  }
}

// Without anything to take over, the taken save goes out again as it is, on
// the filed version: a server that still holds it answers with it.
TEST(SyncResolveTaken, KeepingMineWithNothingToTakeOverPutsTheTakenSaveOnTheFiledVersion) {
  Store s = testing::open_memory_store();
  ASSERT_TRUE(s.apply_remote({kUuid, "login", blob("synced"), 3, 1, false, ""}).ok());
  stage(s, kUuid, "local");
  ASSERT_TRUE(
      s.mark_conflict(kUuid, blob("local"), "login", blob("server"), "login", 5, 4, false).ok());
  stage(s, kUuid, "taken");
  ASSERT_TRUE(s.apply_pushed(kUuid, 5, testing::queued(s, kUuid)->local_hash).ok());

  ASSERT_TRUE(resolve_conflict(s, kUuid, true).ok());
  auto q = testing::queued(s, kUuid);
  ASSERT_TRUE(q);
  EXPECT_EQ(text_of(q->payload_blob), "taken");
  EXPECT_EQ(q->base_version, 5);
  auto rec = testing::record(s, kUuid);
  ASSERT_TRUE(rec);
  EXPECT_EQ(text_of(rec->payload_blob), "taken");
  EXPECT_EQ(rec->sync_state, SyncState::Dirty);
  EXPECT_FALSE(testing::conflict(s, kUuid));
}

// The server's side is a deletion, filed before the server was restored; the
// save taken since got the deletion's version. Keeping the server's side is
// the person's choice to delete: it goes out over the taken save instead of
// being written under a version at which the server holds that save.
TEST(SyncResolveTaken, KeepingTheServersDeletionOverASaveTakenUnderItsVersionGoesOut) {
  Store s = testing::open_memory_store();
  ASSERT_TRUE(s.apply_remote({kUuid, "login", blob("synced"), 1, 1, false, ""}).ok());
  stage(s, kUuid, "local");
  ASSERT_TRUE(
      s.mark_conflict(kUuid, blob("local"), "login", blob("wiped"), "login", 2, 4, true).ok());
  stage(s, kUuid, "taken");
  ASSERT_TRUE(s.apply_pushed(kUuid, 2, testing::queued(s, kUuid)->local_hash).ok());

  // Sent out again, the deletion is shown the live copies it wins over (it
  // takes only their time, no secret); it stays the deletion kept.
  std::vector<Shown> seen;
  const KeptPayloadMerge merge =
      [&](const ResolutionSides& sides) -> Result<std::optional<Blob>, StoreError> {
    seen.push_back({text_of(sides.kept.payload)});
    EXPECT_TRUE(sides.kept.deleted);
    EXPECT_TRUE(sides.sent_again);
    return std::optional<Blob>();
  };
  ASSERT_TRUE(resolve_conflict(s, kUuid, false, merge).ok());
  EXPECT_EQ(seen, std::vector<Shown>{{"wiped"}});
  auto q = testing::queued(s, kUuid);
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->deleted);
  EXPECT_EQ(text_of(q->payload_blob), "wiped");
  EXPECT_EQ(q->base_version, 2);
  auto rec = testing::record(s, kUuid);
  ASSERT_TRUE(rec);
  EXPECT_EQ(text_of(rec->payload_blob), "taken");
  EXPECT_FALSE(rec->deleted);
  EXPECT_EQ(rec->sync_state, SyncState::Dirty);
  EXPECT_FALSE(testing::conflict(s, kUuid));
}

}  // namespace
}  // namespace tuq::store::sync
