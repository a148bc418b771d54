// A forged deletion (the server's copy flagged deleted, its payload not
// wiped) that a device puts its own copy back on top of: the forged copy's
// secrets are taken over like any older copy's, since they are real ones.

#include <gtest/gtest.h>

#include <optional>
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

}  // namespace
}  // namespace tuq::store::sync
