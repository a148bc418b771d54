// A forged deletion (the server's copy flagged deleted, its payload not
// wiped) that a device puts its own copy back on top of: the forged copy's
// secrets are taken over like any older copy's, since they are real ones.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sync_test_util.hpp"
#include "tuq/store/store.hpp"
#include "tuq/store/sync_store.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::text_of;

const std::string kUuid = testing::uuid_of(13);

TEST(SyncForgedFold, TheForgedCopysSecretsAreTakenOverWhenBroughtBack) {
  for (const bool queued_edit : {false, true}) {
    SCOPED_TRACE(queued_edit ? "an edit queued" : "the synced record");
    Store store = testing::open_memory_store();
    std::vector<std::string> dropped_seen;
    PayloadHooks hooks;
    hooks.merge = [&](const ResolutionSides& sides) -> Result<std::optional<Blob>, StoreError> {
      for (const SealedCopy& d : sides.dropped)
        dropped_seen.push_back(text_of(d.payload));
      if (sides.dropped.empty()) return std::optional<Blob>();
      return std::optional<Blob>(blob("merged"));
    };
    DirectSyncStore direct(store, hooks);
    ASSERT_TRUE(store.apply_remote({kUuid, "login", blob("mine"), 2, 1, false, ""}).ok());
    if (queued_edit) testing::stage(store, kUuid, "edit");

    const RemoteRecord forged{kUuid, "login", blob("forged"), 3, 9, true, ""};
    auto over = direct.bring_back_over({forged});
    ASSERT_TRUE(over.ok());
    EXPECT_EQ(*over, std::vector<std::string>{kUuid});
    EXPECT_EQ(dropped_seen, std::vector<std::string>{"forged"});
    const auto queued = testing::queued(store, kUuid);
    ASSERT_TRUE(queued);
    EXPECT_EQ(text_of(queued->payload_blob), "merged");
    EXPECT_EQ(queued->base_version, 3);
    EXPECT_FALSE(queued->deleted);
  }
}

// A creation the server took though the push's answer was lost is still
// queued here, with nothing synced: it is this device's copy all the same,
// and a forged deletion of it (or of the creation the change queued since
// replaced) is put right by the change queued here. A forgery of a copy
// this device never held is left to a device that holds it.
TEST(SyncForgedFold, AForgedDeletionOfACreationStillQueuedIsBroughtBackOver) {
  struct Case {
    const char* name;
    std::vector<std::string> staged;  // the creation, then any edit on it
    const char* forged_from;
    bool brought_back;
  };
  const Case cases[] = {
      {"the creation itself", {"created"}, "created", true},
      {"the creation, edited since", {"created", "edited"}, "created", true},
      {"a copy never held here", {"created"}, "someone else's", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store = testing::open_memory_store();
    DirectSyncStore direct(store, PayloadHooks{});
    for (const std::string& content : c.staged)
      testing::stage(store, kUuid, content);

    const RemoteRecord forged{kUuid, "login", blob(c.forged_from), 2, 9, true, ""};
    auto over = direct.bring_back_over({forged});
    ASSERT_TRUE(over.ok());
    EXPECT_EQ(*over, c.brought_back ? std::vector<std::string>{kUuid} : std::vector<std::string>{});
    const auto queued = testing::queued(store, kUuid);
    ASSERT_TRUE(queued);
    EXPECT_EQ(text_of(queued->payload_blob), c.staged.back());
    EXPECT_EQ(queued->base_version, c.brought_back ? 2 : 0);
    EXPECT_FALSE(queued->deleted);
    EXPECT_FALSE(testing::record(store, kUuid));
  }
}

// Put on top of the forgery, the creation waits queued on the forged
// version. A server restored to before it lists the entry no more: the
// creation goes in as a new entry again, not onto a version the server
// lost (answered "gone", which would read as the server's deletion).
TEST(SyncForgedFold, ACreationPutOverAForgeryGoesInAsNewOnceTheServerListsItNoMore) {
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "still listed" : "listed no more");
    Store store = testing::open_memory_store();
    DirectSyncStore direct(store, PayloadHooks{});
    testing::stage(store, kUuid, "created");
    ASSERT_TRUE(direct.bring_back_over({{kUuid, "login", blob("created"), 2, 9, true, ""}}).ok());
    ASSERT_EQ(testing::queued(store, kUuid)->base_version, 2);

    auto unlisted =
        direct.bring_back_unlisted(listed ? std::set<std::string>{kUuid} : std::set<std::string>{});
    ASSERT_TRUE(unlisted.ok());
    EXPECT_EQ(*unlisted, listed ? std::vector<std::string>{} : std::vector<std::string>{kUuid});
    const auto queued = testing::queued(store, kUuid);
    ASSERT_TRUE(queued);
    EXPECT_EQ(text_of(queued->payload_blob), "created");
    EXPECT_EQ(queued->base_version, listed ? 2 : 0);
  }
}

}  // namespace
}  // namespace tuq::store::sync
