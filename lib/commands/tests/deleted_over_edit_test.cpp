// A deletion never goes back over a password saved since on a copy it was
// not made from: a server that lost the deletion (it replays the entry's
// first copy) takes B's new password on that copy, and A, which deleted the
// entry, must not put its deletion on top of it. Two devices through the
// commands against the in-process fake server.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "tuq/store/clock.hpp"
#include "two_devices.hpp"

namespace tuq::commands {
namespace {

using nlohmann::ordered_json;
using testing::kNormalizedName;
using testing::password_of;
using testing::save_password;

class DeletedOverEdit : public testing::TwoDevices {};

// A changed the entry to p2 (version 2) and deleted it: the deletion went
// out (version 3), or it is still queued. The server then replays the first
// copy at version 1, and B saves p3 on it, which the server takes under
// version 2. Taken for an old copy served again (not above A's version, and
// without p2), A put its deletion on top and p3 was gone. Now the synced
// deletion gives way to the live copy, saved after the one it wiped, and
// the queued one meets it as a conflict; either way p3 stays on the server.
// The first copy replayed alone is older than what A deleted: the deletion
// goes back on top of it as before.
TEST_F(DeletedOverEdit, APasswordSavedOnACopyTheDeletionWasNotMadeFromStays) {
  struct Case {
    const char* name;
    bool deletion_queued;
    bool b_saves;
  };
  const Case cases[] = {
      {"deletion synced, B saves on the replayed copy", false, true},
      {"deletion queued, B saves on the replayed copy", true, true},
      {"deletion synced, the replayed copy alone", false, false},
      {"deletion queued, the replayed copy alone", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shared = save_password(*a_, "", "Shared", "p1");
    ASSERT_EQ(a_->ok("sync_now")["error"], "");
    const test::RecordState first = on_server(shared);
    ASSERT_EQ(b_->ok("sync_now")["error"], "");
    save_password(*a_, shared, "Shared", "p2");
    const std::int64_t p2_saved_by = store::sync::now();
    ASSERT_EQ(a_->ok("sync_now")["error"], "");

    if (!c.deletion_queued) {
      ASSERT_EQ(a_->ok("delete_entry", {{"uuid", shared}}), nullptr);
      ASSERT_EQ(a_->ok("sync_now")["error"], "");
      ASSERT_TRUE(on_server(shared).deleted);
    }
    server_.replay_record(kNormalizedName, first, first.version);
    if (c.deletion_queued) ASSERT_EQ(a_->ok("delete_entry", {{"uuid", shared}}), nullptr);
    if (c.b_saves) {
      // B's save is later than the copy A deleted by the clock, however
      // fast the steps between ran: the rule compares saving times.
      while (store::sync::now() <= p2_saved_by)
        std::this_thread::yield();
      save_password(*b_, shared, "Shared", "p3");
      ASSERT_EQ(b_->ok("sync_now")["pushed"], 1);
      ASSERT_EQ(on_server(shared).version, 2);
    }

    const ordered_json round = a_->ok("sync_now");
    if (!c.b_saves) {
      EXPECT_EQ(round["error"], "") << round.dump();
      EXPECT_EQ(round["pushed"], 1) << round.dump();
      EXPECT_TRUE(on_server(shared).deleted);
      EXPECT_TRUE(a_->ok("conflicts").empty());
      continue;
    }
    EXPECT_EQ(round["pushed"], 0) << round.dump();
    EXPECT_FALSE(on_server(shared).deleted);
    if (c.deletion_queued) {
      EXPECT_EQ(round["conflicts"], 1) << round.dump();
      const ordered_json listed = a_->ok("conflicts");
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0]["local_deleted"], true);
      EXPECT_EQ(listed[0]["server_version"], 2);
      ASSERT_EQ(a_->ok("resolve_conflict", {{"uuid", shared}, {"use_local", false}}), nullptr);
    } else {
      EXPECT_EQ(round["error"], "") << round.dump();
      EXPECT_TRUE(a_->ok("conflicts").empty());
    }
    EXPECT_EQ(password_of(a_->ok("get_entry", {{"uuid", shared}})), "p3");
    EXPECT_EQ(a_->ok("status")["pending"], 0);
  }
}

}  // namespace
}  // namespace tuq::commands
