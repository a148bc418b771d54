// A server that lost records or lies about them never freezes a device nor
// rolls it back: a server restored from a backup gets the newer copies back,
// a cursor ahead of the server starts the pull again from the beginning, an
// old copy under a higher version is caught by the password it drops, and a
// refused copy in a push's conflict answer holds back only its own change.
// Two devices through the commands against the in-process fake server.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tuq/store/model.hpp"
#include "tuq/store/sync_base64.hpp"
#include "two_devices.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::history_of;
using testing::Host;
using testing::kNormalizedName;
using testing::password_of;
using testing::save_password;

bool holds(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

class RestoredServer : public testing::TwoDevices {
 protected:
  std::int64_t server_seq() { return server_.account(kNormalizedName)->server_seq; }

  std::int64_t cursor_of(Host& h) {
    std::int64_t cursor = 0;
    h.with_store([&](store::Store& db) { cursor = *db.sync_cursor(); });
    return cursor;
  }

  // Every entry each device shows, by uuid and password, and nothing owed.
  void expect_same_everywhere(const std::vector<std::string>& uuids) {
    for (const std::string& uuid : uuids) {
      SCOPED_TRACE(uuid);
      const ordered_json a = a_->ok("get_entry", {{"uuid", uuid}});
      const ordered_json b = b_->ok("get_entry", {{"uuid", uuid}});
      EXPECT_EQ(password_of(a), password_of(b));
      EXPECT_EQ(a["title"], b["title"]);
    }
    for (Host* h : {a_.get(), b_.get()}) {
      EXPECT_EQ(h->ok("status")["pending"], 0);
      EXPECT_LE(cursor_of(*h), server_seq());
    }
  }
};

// The server is restored from a backup taken while A's entry held p1; A had
// since set p2 and p3, and B holds p3 too. A edits the entry again (p4) and
// creates another one, offline. B's first round after the restore says the
// server fell behind, pulls from the beginning and brings p3 back on top of
// the server's old copy; A's push then meets its own synced copy under an
// older version, puts its edit on top of it and pushes both changes. The
// next rounds are clean, and B gets A's p4 and the new entry.
TEST_F(RestoredServer, ADeviceAheadOfARestoredServerBringsItsCopiesBack) {
  const std::string shared = save_password(*a_, "", "Shared", "p1");
  a_->ok("sync_now");
  const test::RecordsSnapshot backup = server_.snapshot_records(kNormalizedName);
  save_password(*a_, shared, "Shared", "p2");
  a_->ok("sync_now");
  save_password(*a_, shared, "Shared", "p3");
  a_->ok("sync_now");
  ASSERT_EQ(b_->ok("sync_now")["error"], "");
  ASSERT_EQ(password_of(b_->ok("get_entry", {{"uuid", shared}})), "p3");

  server_.restore_records(kNormalizedName, backup);
  ASSERT_LT(server_seq(), cursor_of(*a_));
  save_password(*a_, shared, "Shared", "p4");
  const std::string added = save_password(*a_, "", "Added", "n1");

  const ordered_json on_b = b_->ok("sync_now");
  EXPECT_NE(on_b["error"].get<std::string>().find("从头重新拉取"), std::string::npos)
      << on_b.dump();
  EXPECT_EQ(on_b["brought_back"], 1) << on_b.dump();
  EXPECT_EQ(on_b["pushed"], 1) << on_b.dump();

  // B's push brought the server's sequence back up to A's cursor: A's
  // round sees no mismatch, only its own copy under an older version.
  const ordered_json first = a_->ok("sync_now");
  EXPECT_EQ(first["pushed"], 2) << first.dump();
  EXPECT_EQ(first["brought_back"], 1) << first.dump();
  EXPECT_EQ(first["conflicts"], 0) << first.dump();
  EXPECT_EQ(a_->ok("status")["pending"], 0);
  const ordered_json second = a_->ok("sync_now");
  EXPECT_EQ(second["error"], "") << second.dump();
  EXPECT_EQ(cursor_of(*a_), server_seq());

  const ordered_json b_again = b_->ok("sync_now");
  EXPECT_EQ(b_again["error"], "") << b_again.dump();
  const ordered_json shared_on_b = b_->ok("get_entry", {{"uuid", shared}});
  EXPECT_EQ(password_of(shared_on_b), "p4");
  for (const char* old : {"p1", "p2", "p3"})
    EXPECT_TRUE(holds(history_of(shared_on_b), old)) << old;
  EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", added}})), "n1");
  expect_same_everywhere({shared, added});
}

// Only B holds the newest copy of an entry it did not edit: the server lost
// it in a restore. B's pull meets the older copy and brings B's back, so the
// server and A get it again, A's own older copy goes into the history.
TEST_F(RestoredServer, AnOlderServerCopyOfAnEntryNotEditedHereIsBroughtBack) {
  const std::string shared = save_password(*a_, "", "Shared", "p1");
  a_->ok("sync_now");
  const test::RecordsSnapshot backup = server_.snapshot_records(kNormalizedName);
  save_password(*a_, shared, "Shared", "p2");
  a_->ok("sync_now");
  ASSERT_EQ(b_->ok("sync_now")["error"], "");
  server_.restore_records(kNormalizedName, backup);

  for (int round = 0; round < 2; ++round)
    b_->ok("sync_now");
  const ordered_json clean = b_->ok("sync_now");
  EXPECT_EQ(clean["error"], "") << clean.dump();
  EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", shared}})), "p2");
  EXPECT_GT(on_server(shared).version, backup.records.front().version);

  for (int round = 0; round < 2; ++round)
    a_->ok("sync_now");
  EXPECT_EQ(a_->ok("sync_now")["error"], "");
  EXPECT_EQ(password_of(a_->ok("get_entry", {{"uuid", shared}})), "p2");
  expect_same_everywhere({shared});
}

// The backup was taken just before A's last push, and A pulled up to the
// backup's sequence first: the restore took away only A's own change, so the
// server's sequence equals A's cursor again. A still notices (the server
// once answered its push with a higher sequence), pulls from the beginning
// and brings its newer copy back, and B gets it.
TEST_F(RestoredServer, ARestoreThatTookOnlyThisDevicesPushIsNoticed) {
  const std::string shared = save_password(*a_, "", "Shared", "p1");
  a_->ok("sync_now");
  ASSERT_EQ(b_->ok("sync_now")["error"], "");
  const test::RecordsSnapshot backup = server_.snapshot_records(kNormalizedName);
  save_password(*a_, shared, "Shared", "p2");
  ASSERT_EQ(a_->ok("sync_now")["error"], "");
  ASSERT_EQ(cursor_of(*a_), backup.server_seq);
  server_.restore_records(kNormalizedName, backup);

  const ordered_json noticed = a_->ok("sync_now");
  EXPECT_NE(noticed["noop"], true) << noticed.dump();
  EXPECT_NE(noticed["error"].get<std::string>().find("从头重新拉取"), std::string::npos)
      << noticed.dump();
  EXPECT_EQ(a_->ok("sync_now")["error"], "");
  EXPECT_GT(on_server(shared).version, backup.records.front().version);
  for (int round = 0; round < 2; ++round)
    b_->ok("sync_now");
  EXPECT_EQ(b_->ok("sync_now")["error"], "");
  EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", shared}})), "p2");
  expect_same_everywhere({shared});
}

// One pull answer whose nextSince runs ahead of its own serverSeq: the
// round says so and the next pull starts from the beginning, so a new entry
// and a password change of A still reach B.
TEST_F(RestoredServer, APullCursorAheadOfTheServerIsNotStored) {
  const std::string shared = save_password(*a_, "", "Shared", "p1");
  a_->ok("sync_now");
  ASSERT_EQ(b_->ok("sync_now")["error"], "");

  save_password(*a_, shared, "Shared", "p2");
  a_->ok("sync_now");
  server_.script_pull_cursor({.next_since = 1000001, .times = 1});
  const ordered_json ahead = b_->ok("sync_now");
  EXPECT_NE(ahead["error"].get<std::string>().find("1000001"), std::string::npos) << ahead.dump();
  EXPECT_NE(ahead["outcome"], "synced");
  EXPECT_LE(cursor_of(*b_), server_seq());

  const std::string added = save_password(*a_, "", "Added", "n1");
  save_password(*a_, shared, "Shared", "p3");
  a_->ok("sync_now");
  const ordered_json next = b_->ok("sync_now");
  EXPECT_EQ(next["error"], "") << next.dump();
  EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", shared}})), "p3");
  EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", added}})), "n1");
  expect_same_everywhere({shared, added});
}

// A proxy serves the entry's first sealed copy (p1) again under a higher
// version. It drops p2, which B holds, so B takes it for what it is, an
// older copy, and brings its own back; A's honest p3 on top is then taken.
TEST_F(RestoredServer, AnOldCopyUnderAHigherVersionIsCaughtByThePasswordItDrops) {
  const std::string shared = save_password(*a_, "", "Shared", "p1");
  a_->ok("sync_now");
  const test::RecordState first = on_server(shared);
  save_password(*a_, shared, "Shared", "p2");
  a_->ok("sync_now");
  ASSERT_EQ(b_->ok("sync_now")["error"], "");

  server_.replay_record(kNormalizedName, first, on_server(shared).version + 3);
  const ordered_json replayed = b_->ok("sync_now");
  EXPECT_EQ(replayed["brought_back"], 1) << replayed.dump();
  const ordered_json held = b_->ok("get_entry", {{"uuid", shared}});
  EXPECT_EQ(password_of(held), "p2");
  EXPECT_TRUE(holds(history_of(held), "p1"));
  EXPECT_EQ(b_->ok("sync_now")["error"], "");

  for (int round = 0; round < 2; ++round)
    a_->ok("sync_now");
  EXPECT_EQ(password_of(a_->ok("get_entry", {{"uuid", shared}})), "p2");
  save_password(*a_, shared, "Shared", "p3");
  EXPECT_EQ(a_->ok("sync_now")["error"], "");
  const ordered_json honest = b_->ok("sync_now");
  EXPECT_EQ(honest["error"], "") << honest.dump();
  EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", shared}})), "p3");
  expect_same_everywhere({shared});
}

// A push answered 409 for one entry with a copy B must not take: that
// entry's change stays queued and the round says why, but an unrelated new
// entry in the same batch still reaches the server in the same round.
TEST_F(RestoredServer, ARefusedConflictCopyHoldsBackOnlyItsOwnChange) {
  const std::string shared = save_password(*a_, "", "Shared", "p1");
  a_->ok("sync_now");
  ASSERT_EQ(b_->ok("sync_now")["error"], "");
  test::RecordState unreadable = on_server(shared);
  unreadable.version += 1;
  unreadable.payload = store::sync::encode_base64(std::vector<std::uint8_t>(96, 0x5a));
  server_.script_push_conflict({.record_uuid = shared, .server = unreadable, .times = -1});

  save_password(*b_, shared, "Shared", "mine");
  const std::string added = save_password(*b_, "", "Added", "n1");
  const ordered_json report = b_->ok("sync_now");
  EXPECT_EQ(report["error"],
            "同步无法继续：服务端发来的 1 条记录解不开（密钥不对或数据已被篡改），已拒收");
  EXPECT_EQ(report["pushed"], 1) << report.dump();
  EXPECT_EQ(report["conflicts"], 0);
  EXPECT_EQ(b_->ok("status")["pending"], 1);
  EXPECT_EQ(on_server(added).record_uuid, added);

  server_.clear_scripts();
  const ordered_json sound = b_->ok("sync_now");
  EXPECT_EQ(sound["error"], "") << sound.dump();
  EXPECT_EQ(sound["pushed"], 1);
  a_->ok("sync_now");
  EXPECT_EQ(password_of(a_->ok("get_entry", {{"uuid", shared}})), "mine");
  expect_same_everywhere({shared, added});
}

}  // namespace
}  // namespace tuq::commands
