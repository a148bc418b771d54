// A push answered 409 with a copy that is no newer than what the device
// holds, and the user saving the entry again before the conflict is
// settled: no password saved is lost, whichever way it is settled. Two
// devices through the commands against the in-process fake server.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "two_devices.hpp"

namespace tuq::commands {
namespace {

using nlohmann::ordered_json;
using testing::history_of;
using testing::Host;
using testing::kNormalizedName;
using testing::password_of;
using testing::save_password;

bool holds(const ordered_json& detail, const std::string& value) {
  const std::vector<std::string> history = history_of(detail);
  return password_of(detail) == value ||
         std::find(history.begin(), history.end(), value) != history.end();
}

class OpenConflictEdits : public testing::TwoDevices {
 protected:
  // An entry A saved with p1 and then p2, syncing after each save, and B
  // synced with it: the server's first copy.
  test::RecordState saved_twice_by_a(std::string& uuid) {
    uuid = save_password(*a_, "", "Shared", "p1");
    a_->ok("sync_now");
    test::RecordState first = on_server(uuid);
    save_password(*a_, uuid, "Shared", "p2");
    a_->ok("sync_now");
    EXPECT_EQ(b_->ok("sync_now")["error"], "");
    return first;
  }
};

// B edits the entry and its push is answered 409 with the server's first
// copy. B puts its edit on top of that older copy; the server then answers
// with its current copy, the very one B's edit was made from. That is no
// conflict to settle: the edit goes on top of it and reaches A.
TEST_F(OpenConflictEdits, TheCopyAnEditWasMadeFromIsNoConflict) {
  std::string uuid;
  const test::RecordState first = saved_twice_by_a(uuid);
  server_.script_push_conflict({.record_uuid = uuid, .server = first});
  save_password(*b_, uuid, "Shared", "p3");

  const ordered_json report = b_->ok("sync_now");
  EXPECT_EQ(report["conflicts"], 0) << report.dump();
  EXPECT_EQ(b_->ok("conflicts"), ordered_json::array());
  for (int round = 0; round < 2 && b_->ok("status")["pending"] != 0; ++round)
    b_->ok("sync_now");
  EXPECT_EQ(b_->ok("status")["pending"], 0);
  EXPECT_EQ(b_->ok("conflicts"), ordered_json::array());

  a_->ok("sync_now");
  const ordered_json on_a = a_->ok("get_entry", {{"uuid", uuid}});
  EXPECT_EQ(password_of(on_a), "p3");
  EXPECT_EQ(history_of(on_a), (std::vector<std::string>{"p2", "p1"}));
}

// The server answers B's push 409 with the very copy B holds, at its own
// version: a conflict is filed. While it is open B saves p4, and the next
// round pushes that save and the server takes it. Settling the conflict
// either way keeps p4, the newest password, and p3, the filed one.
TEST_F(OpenConflictEdits, ASaveTheServerTookWhileTheConflictWasOpenIsKept) {
  for (const bool use_local : {true, false}) {
    SCOPED_TRACE(use_local ? "keep mine" : "keep theirs");
    std::string uuid;
    saved_twice_by_a(uuid);
    server_.script_push_conflict({.record_uuid = uuid, .server = on_server(uuid)});
    save_password(*b_, uuid, "Shared", "p3");
    ASSERT_EQ(b_->ok("sync_now")["conflicts"], 1);

    save_password(*b_, uuid, "Shared", "p4");
    const ordered_json pushed = b_->ok("sync_now");
    ASSERT_EQ(pushed["pushed"], 1) << pushed.dump();
    ASSERT_EQ(b_->ok("conflicts").size(), 1u);

    ASSERT_EQ(b_->ok("resolve_conflict", {{"uuid", uuid}, {"use_local", use_local}}), nullptr);
    for (int round = 0; round < 3; ++round)
      b_->ok("sync_now");
    EXPECT_EQ(b_->ok("conflicts"), ordered_json::array());
    EXPECT_EQ(b_->ok("status")["pending"], 0);
    a_->ok("sync_now");
    for (Host* h : {b_.get(), a_.get()}) {
      const ordered_json detail = h->ok("get_entry", {{"uuid", uuid}});
      EXPECT_EQ(password_of(detail), "p4") << detail.dump();
      for (const char* value : {"p3", "p2", "p1"})
        EXPECT_TRUE(holds(detail, value)) << value << " in " << detail.dump();
    }
  }
}

}  // namespace
}  // namespace tuq::commands
