// A push's conflict answer that carries an older server copy than one this
// device already holds never becomes what "keep the server's" writes: the
// newest server copy known here stands. Two devices through the commands
// against the in-process fake server.

#include <gtest/gtest.h>

#include <string>

#include "two_devices.hpp"

namespace tuq::commands {
namespace {

using nlohmann::ordered_json;
using testing::kNormalizedName;
using testing::password_of;
using testing::save_password;

class OlderConflictCopy : public testing::TwoDevices {};

// B's conflict holds A's p3 as the server's side when B changes the entry
// again and its push is answered 409 with the first copy (p1), the one B's
// row was synced at. Filed as the server's side, keeping the server's would
// leave B at version 1 for good while the server holds version 3.
TEST_F(OlderConflictCopy, AnOlderCopyInAConflictAnswerLeavesTheNewestServerSide) {
  const std::string shared = save_password(*a_, "", "Shared", "p1");
  a_->ok("sync_now");
  const test::RecordState first = on_server(shared);
  ASSERT_EQ(b_->ok("sync_now")["error"], "");

  save_password(*a_, shared, "Shared", "p2");
  a_->ok("sync_now");
  save_password(*b_, shared, "Shared", "b1");
  ASSERT_EQ(b_->ok("sync_now")["conflicts"], 1);

  save_password(*a_, shared, "Shared", "p3");
  a_->ok("sync_now");
  const test::RecordState newest = on_server(shared);
  save_password(*b_, shared, "Shared", "b2");
  server_.script_push_conflict({.record_uuid = shared, .server = first});
  const ordered_json round = b_->ok("sync_now");
  EXPECT_EQ(round["conflicts"], 1) << round.dump();

  const ordered_json listed = b_->ok("conflicts");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["server_version"], newest.version);

  ASSERT_EQ(b_->ok("resolve_conflict", {{"uuid", shared}, {"use_local", false}}), nullptr);
  EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", shared}})), "p3");
  EXPECT_EQ(b_->ok("sync_now")["error"], "");
  EXPECT_EQ(b_->ok("status")["pending"], 0);
  EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", shared}})), "p3");
  EXPECT_EQ(a_->ok("sync_now")["error"], "");
  EXPECT_EQ(password_of(a_->ok("get_entry", {{"uuid", shared}})), "p3");
}

// B's round pulls A's p2 (version 2) but cannot write it over B's queued
// change, and the push is answered 409 with p1 at version 1 while the
// server has written nothing since the pull: the answer is untrue, the
// change stays queued, and the next round meets p2.
TEST_F(OlderConflictCopy, AConflictAnswerBelowTheCopyJustPulledIsRefused) {
  const std::string shared = save_password(*a_, "", "Shared", "p1");
  a_->ok("sync_now");
  const test::RecordState first = on_server(shared);
  ASSERT_EQ(b_->ok("sync_now")["error"], "");

  save_password(*a_, shared, "Shared", "p2");
  a_->ok("sync_now");
  const test::RecordState newest = on_server(shared);
  save_password(*b_, shared, "Shared", "b1");
  server_.script_push_conflict({.record_uuid = shared, .server = first});
  const ordered_json lied = b_->ok("sync_now");
  EXPECT_NE(lied["error"], "") << lied.dump();
  EXPECT_EQ(b_->ok("status")["pending"], 1);
  EXPECT_TRUE(b_->ok("conflicts").empty());

  EXPECT_EQ(b_->ok("sync_now")["conflicts"], 1);
  const ordered_json listed = b_->ok("conflicts");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["server_version"], newest.version);
}

// A deleted the entry (version 2); a proxy serves the live first copy again,
// at version 2 or at its own version 1, and A brings its deletion back on
// top of it. The push is answered 409 with A's own deletion at version 2,
// the very copy it pushed. That is not the change taken: the server has
// written nothing since it served the live copy in the same round. So the
// change stays queued, and the next honest round deletes the entry on the
// server for B too.
TEST_F(OlderConflictCopy, AConflictAnswerWithTheChangeItselfIsNotTakenWhenItCannotBe) {
  for (const bool at_own_version : {false, true}) {
    SCOPED_TRACE(at_own_version ? "replayed at version 1" : "replayed at version 2");
    const std::string shared = save_password(*a_, "", "Shared", "p1");
    a_->ok("sync_now");
    const test::RecordState first = on_server(shared);
    ASSERT_EQ(a_->ok("delete_entry", {{"uuid", shared}}), nullptr);
    a_->ok("sync_now");
    const test::RecordState deletion = on_server(shared);
    ASSERT_TRUE(deletion.deleted);

    server_.replay_record(kNormalizedName, first,
                          at_own_version ? first.version : deletion.version);
    server_.script_push_conflict({.record_uuid = shared, .server = deletion});
    const ordered_json lied = a_->ok("sync_now");
    EXPECT_EQ(lied["pushed"], 0) << lied.dump();
    EXPECT_NE(lied["error"], "");
    EXPECT_EQ(a_->ok("status")["pending"], 1);

    const ordered_json honest = a_->ok("sync_now");
    EXPECT_EQ(honest["error"], "") << honest.dump();
    EXPECT_EQ(honest["pushed"], 1);
    EXPECT_TRUE(on_server(shared).deleted);
    EXPECT_EQ(b_->ok("sync_now")["error"], "");
    EXPECT_TRUE(b_->ok("list_entries").empty());
  }
}

}  // namespace
}  // namespace tuq::commands
