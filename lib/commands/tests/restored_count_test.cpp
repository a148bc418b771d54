// A server restored from a backup numbers its changes again: a device that
// brings its copies back pushes the sequence up past another device's
// cursor, and some of the renumbered changes land at or below that cursor.
// The other device learns it from the server's live count, which no longer
// matches the entries it holds, and pulls from the beginning once.
// Two devices through the commands against the in-process fake server.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "two_devices.hpp"

namespace tuq::commands {
namespace {

using nlohmann::ordered_json;
using testing::Host;
using testing::kNormalizedName;
using testing::password_of;
using testing::save_password;

class RestoredCount : public testing::TwoDevices {
 protected:
  std::int64_t server_seq() { return server_.account(kNormalizedName)->server_seq; }

  std::int64_t cursor_of(Host& h) {
    std::int64_t cursor = 0;
    h.with_store([&](store::Store& db) { cursor = *db.sync_cursor(); });
    return cursor;
  }

  std::int64_t server_requests(const std::string& path) {
    std::int64_t n = 0;
    for (const auto& r : server_.requests())
      n += r.path.starts_with(path) ? 1 : 0;
    return n;
  }
};

// B took the first entry after three of its edits (cursor 3); A then added
// four more. The server is restored from its empty backup; A's round brings
// all five back, and the server's sequence reaches 5, past B's cursor. B
// pulls "since 3" and gets two of the five: its count falls short of the
// server's, so the same round pulls from the beginning, and every entry is
// on B; the next round is clean and pulls nothing.
TEST_F(RestoredCount, ChangesRenumberedBelowTheCursorAreStillPulled) {
  const test::RecordsSnapshot empty = server_.snapshot_records(kNormalizedName);
  const std::string first = save_password(*a_, "", "First", "f1");
  a_->ok("sync_now");
  for (const char* pw : {"f2", "f3"}) {
    save_password(*a_, first, "First", pw);
    a_->ok("sync_now");
  }
  ASSERT_EQ(b_->ok("sync_now")["error"], "");
  ASSERT_EQ(cursor_of(*b_), 3);
  std::vector<std::string> added;
  for (int i = 0; i < 4; ++i) {
    added.push_back(save_password(*a_, "", "Added " + std::to_string(i), "n" + std::to_string(i)));
  }
  a_->ok("sync_now");
  a_->ok("sync_now");

  server_.restore_records(kNormalizedName, empty);
  const ordered_json back = a_->ok("sync_now");
  ASSERT_EQ(back["brought_back"], 5) << back.dump();
  ASSERT_EQ(server_seq(), 5);

  const ordered_json on_b = b_->ok("sync_now");
  EXPECT_NE(on_b["error"].get<std::string>().find("从头重新拉取"), std::string::npos)
      << on_b.dump();
  EXPECT_NE(on_b["outcome"], "synced") << on_b.dump();
  EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", first}})), "f3");
  for (std::size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", added[i]}})), "n" + std::to_string(i));
  }
  EXPECT_EQ(b_->ok("status")["entries"], 5);

  server_.clear_requests();
  const ordered_json settled = b_->ok("sync_now");
  EXPECT_EQ(settled["error"], "") << settled.dump();
  EXPECT_EQ(settled["noop"], true) << settled.dump();
  EXPECT_EQ(server_requests("/v1/records/pull"), 0);
}

// A's first round after a restore pulls from the beginning, but the page
// answers a cursor ahead of the server, so that round ends before the
// listing does. B then adds an entry and A edits its own one, which the
// server lost. A's next round pulls from the beginning again, to the end
// this time: the server no longer lists A's entry, so the edit goes out as a
// new entry instead of meeting a conflict without a server copy (which
// "keep the server's" would settle as a deletion no user made).
TEST_F(RestoredCount, AWholePullAfterAnAheadCursorBringsBackWhatTheServerLost) {
  const test::RecordsSnapshot empty = server_.snapshot_records(kNormalizedName);
  const std::string mine = save_password(*a_, "", "Mine", "m1");
  a_->ok("sync_now");
  a_->ok("sync_now");
  ASSERT_EQ(cursor_of(*a_), 1);

  server_.restore_records(kNormalizedName, empty);
  server_.script_pull_cursor({.next_since = 1000, .times = 1});
  const ordered_json ahead = a_->ok("sync_now");
  ASSERT_NE(ahead["error"].get<std::string>().find("1000"), std::string::npos) << ahead.dump();
  ASSERT_EQ(cursor_of(*a_), 0);

  const std::string theirs = save_password(*b_, "", "Theirs", "t1");
  ASSERT_EQ(b_->ok("sync_now")["error"], "");
  save_password(*a_, mine, "Mine", "m2");
  const ordered_json again = a_->ok("sync_now");
  EXPECT_EQ(again["conflicts"], 0) << again.dump();
  EXPECT_EQ(again["brought_back"], 1) << again.dump();
  EXPECT_EQ(again["pushed"], 1) << again.dump();
  EXPECT_EQ(a_->ok("status")["pending"], 0);

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(b_->ok("sync_now")["error"], "");
    EXPECT_EQ(a_->ok("sync_now")["error"], "");
  }
  for (Host* h : {a_.get(), b_.get()}) {
    EXPECT_EQ(password_of(h->ok("get_entry", {{"uuid", mine}})), "m2");
    EXPECT_EQ(password_of(h->ok("get_entry", {{"uuid", theirs}})), "t1");
    EXPECT_EQ(h->ok("status")["conflicts"], 0);
  }
}

}  // namespace
}  // namespace tuq::commands
