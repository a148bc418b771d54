// What a device takes from a server that lies: replayed, rolled-back and
// forged copies in a pull or in a push's conflict answer are refused and
// reported, nothing local changes, and a conflict keeps the newest server
// copy while the cursor is held. Two devices through the commands against
// the in-process fake server.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tuq/store/model.hpp"
#include "tuq/store/sync_base64.hpp"
#include "two_devices.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::Host;
using testing::kNormalizedName;
using testing::password_of;
using testing::save_password;

constexpr const char* kUnreadable =
    "同步无法继续：服务端发来的 1 条记录解不开（密钥不对或数据已被篡改），已拒收";
constexpr const char* kForgedDeletion =
    "同步无法继续：服务端发来的 1 条删除记录里的内容并没有清空（删除标记不可信），已拒收";

std::string garbage_payload() {
  return store::sync::encode_base64(std::vector<std::uint8_t>(96, 0x5a));
}

class ServerCopies : public testing::TwoDevices {
 protected:
  // An entry A saved with p1 and then with p2, syncing after each save: the
  // server's copy of each.
  struct TwoCopies {
    std::string uuid;
    test::RecordState first, current;
  };
  TwoCopies saved_twice_by_a(const std::string& title) {
    TwoCopies copies;
    copies.uuid = save_password(*a_, "", title, "p1");
    a_->ok("sync_now");
    copies.first = on_server(copies.uuid);
    save_password(*a_, copies.uuid, title, "p2");
    a_->ok("sync_now");
    copies.current = on_server(copies.uuid);
    return copies;
  }

  // What device B shows and holds, to compare before and after a round.
  struct Seen {
    ordered_json list, detail, status_entries, conflicts;
    store::LocalRecord row;
    std::int64_t cursor = 0;
    bool operator==(const Seen&) const = default;
  };
  Seen seen_by_b(const std::string& uuid) {
    Seen s;
    s.list = b_->ok("list_entries");
    s.detail = b_->ok("get_entry", {{"uuid", uuid}});
    s.status_entries = b_->ok("status")["entries"];
    s.conflicts = b_->ok("conflicts");
    b_->with_store([&](store::Store& db) {
      s.row = **db.get_record(uuid);
      s.cursor = *db.sync_cursor();
    });
    return s;
  }
};

// The server sends an entry's current copy with the deletion flag set, or
// one that does not open: B refuses it, says why, and its entry, its search
// text and its cursor stay as they were. A re-pull of exactly what B holds
// is no refusal. (An older copy is brought back instead: restored_server.)
// A forged deletion would stay on the server for good, so B, refusing it,
// also brings its own copy back on top of it.
TEST_F(ServerCopies, ReplayedRolledBackAndForgedCopiesAreRefused) {
  struct Case {
    const char* name;
    std::function<test::RecordState(const test::RecordState& first,
                                    const test::RecordState& current)>
        served;
    const char* error;
    bool brought_back;
  };
  const Case cases[] = {
      {"deletion flag on an intact payload",
       [](const test::RecordState&, const test::RecordState& current) {
         test::RecordState r = current;
         r.version = current.version + 1;
         r.deleted = true;
         return r;
       },
       kForgedDeletion, true},
      {"payload that does not open",
       [](const test::RecordState&, const test::RecordState& current) {
         test::RecordState r = current;
         r.version = current.version + 1;
         r.payload = garbage_payload();
         return r;
       },
       kUnreadable, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TwoCopies copies = saved_twice_by_a(std::string("Mail ") + c.name);
    const std::string& uuid = copies.uuid;
    ASSERT_EQ(b_->ok("sync_now")["error"], "");
    ASSERT_EQ(password_of(b_->ok("get_entry", {{"uuid", uuid}})), "p2");
    const Seen before = seen_by_b(uuid);

    server_.put_record(kNormalizedName, c.served(copies.first, copies.current));
    if (c.brought_back) {
      const ordered_json report = b_->ok("sync_now");
      EXPECT_EQ(report["error"], std::string(c.error));
      EXPECT_EQ(report["outcome"], "fatal");
      EXPECT_EQ(report["brought_back"], 1);
      EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", uuid}})), "p2");
      EXPECT_FALSE(on_server(uuid).deleted);
      EXPECT_EQ(b_->ok("sync_now")["error"], "");
      a_->ok("sync_now");
      EXPECT_EQ(password_of(a_->ok("get_entry", {{"uuid", uuid}})), "p2");
      continue;
    }
    for (int round = 0; round < 2; ++round) {
      const ordered_json report = b_->ok("sync_now");
      EXPECT_EQ(report["error"], std::string(c.error));
      EXPECT_EQ(report["outcome"], "fatal");
      EXPECT_EQ(seen_by_b(uuid), before);
    }
    // Repaired: the server holds a sound copy again and the round is clean.
    server_.put_record(kNormalizedName, copies.current);
    save_password(*a_, uuid, std::string("Mail ") + c.name, "p3");
    a_->ok("sync_now");
    const ordered_json healed = b_->ok("sync_now");
    EXPECT_EQ(healed["error"], "") << healed.dump();
    EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", uuid}})), "p3");
    b_->with_store([&](store::Store& db) {
      EXPECT_EQ(*db.sync_cursor(), server_.account(kNormalizedName)->server_seq);
    });
  }
}

// While B's entry is in conflict and a refused record holds B's cursor, A
// edits the entry again: the newer server copy becomes the conflict's
// server side, the list still shows the conflict, re-pulled rows keep their
// search texts, and "keep the server's" keeps A's newest copy.
TEST_F(ServerCopies, AConflictKeepsTheNewestServerCopyWhileTheCursorIsHeld) {
  const std::string shared = save_password(*a_, "", "Shared", "p0");
  const std::string other = save_password(*a_, "", "Other", "o0");
  a_->ok("sync_now");
  ASSERT_EQ(b_->ok("sync_now")["pulled"], 2);
  save_password(*a_, shared, "Shared", "a1");
  a_->ok("sync_now");
  save_password(*b_, shared, "Shared", "b1");
  ASSERT_EQ(b_->ok("sync_now")["conflicts"], 1);

  test::RecordState bad;
  bad.record_uuid = "99999999-9999-4999-8999-999999999999";
  bad.payload = garbage_payload();
  server_.put_record(kNormalizedName, bad);
  save_password(*a_, shared, "Shared", "a2");
  a_->ok("sync_now");
  std::string other_text;
  b_->with_store([&](store::Store& db) { other_text = (*db.get_record(other))->search_text; });

  for (int round = 0; round < 2; ++round) {
    const ordered_json report = b_->ok("sync_now");
    EXPECT_EQ(report["error"], kUnreadable);
    EXPECT_EQ(report["conflicts"], 1);
    const ordered_json conflicts = b_->ok("conflicts");
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0]["server_version"], 3);
    for (const auto& row : b_->ok("list_entries")) {
      if (row["uuid"] == shared) EXPECT_EQ(row["sync_state"], "conflict");
    }
    b_->with_store([&](store::Store& db) {
      EXPECT_EQ((*db.get_record(shared))->sync_state, store::SyncState::Conflict);
      EXPECT_EQ((*db.get_record(other))->search_text, other_text);
      EXPECT_TRUE(db.records_without_search_text(std::nullopt, 10)->empty());
    });
  }

  EXPECT_EQ(b_->ok("resolve_conflict", {{"uuid", shared}, {"use_local", false}}), nullptr);
  EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", shared}})), "a2");
  EXPECT_EQ(b_->ok("conflicts"), ordered_json::array());
}

// A push answered 409 with a server copy B must not offer as a choice: one
// that does not open or a forged deletion. The round reports it, no conflict
// is filed and B's change stays queued; once the server answers soundly the
// change goes out.
TEST_F(ServerCopies, AConflictAnswerWithACopyBMustNotChooseIsRefused) {
  struct Case {
    const char* name;
    std::function<json(const test::RecordState& first, const test::RecordState& current)> copy;
    const char* error;
    bool brought_back;
  };
  const auto as_json = [](const test::RecordState& r) {
    return json{{"recordUuid", r.record_uuid}, {"kind", r.kind},
                {"payload", r.payload},        {"version", r.version},
                {"updatedAt", r.updated_at},   {"deleted", r.deleted},
                {"serverSeq", r.server_seq}};
  };
  const Case cases[] = {
      {"does not open",
       [&](const test::RecordState&, const test::RecordState& current) {
         json j = as_json(current);
         j["version"] = current.version + 1;
         j["payload"] = garbage_payload();
         return j;
       },
       kUnreadable, false},
      {"forged deletion",
       [&](const test::RecordState&, const test::RecordState& current) {
         json j = as_json(current);
         j["version"] = current.version + 1;
         j["deleted"] = true;
         return j;
       },
       kForgedDeletion, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TwoCopies copies = saved_twice_by_a(std::string("Bank ") + c.name);
    const std::string& uuid = copies.uuid;
    ASSERT_EQ(b_->ok("sync_now")["error"], "");
    save_password(*b_, uuid, std::string("Bank ") + c.name, "mine");

    const json answer = {
        {"error", "conflict"},
        {"message", "stale base version"},
        {"conflicts",
         json::array({{{"recordUuid", uuid}, {"server", c.copy(copies.first, copies.current)}}})},
        {"serverSeq", server_.account(kNormalizedName)->server_seq}};
    server_.script("POST /v1/records/push", {.status = 409, .body = answer.dump()});
    for (int round = 0; round < 2; ++round) {
      const ordered_json report = b_->ok("sync_now");
      EXPECT_EQ(report["error"], std::string(c.error));
      EXPECT_EQ(report["conflicts"], 0);
      EXPECT_EQ(b_->ok("conflicts"), ordered_json::array());
      EXPECT_EQ(b_->ok("status")["pending"], 1);
      EXPECT_EQ(password_of(b_->ok("get_entry", {{"uuid", uuid}})), "mine");
    }
    server_.clear_scripts();
    const ordered_json sound = b_->ok("sync_now");
    EXPECT_EQ(sound["error"], "");
    EXPECT_EQ(sound["pushed"], 1);
    EXPECT_EQ(b_->ok("status")["pending"], 0);
  }
}

// Deletions pulled from another device are opened once and owed nothing
// after: a rebuild finds nothing to do, a listing shows them without a
// title, and no keyword finds them.
TEST_F(ServerCopies, PulledDeletionsAreNeverOwed) {
  std::vector<std::string> uuids;
  for (int i = 0; i < 3; ++i)
    uuids.push_back(save_password(*a_, "", "Gone " + std::to_string(i), "pw"));
  a_->ok("sync_now");
  ASSERT_EQ(b_->ok("sync_now")["pulled"], 3);
  for (const std::string& uuid : uuids)
    a_->ok("delete_entry", {{"uuid", uuid}});
  a_->ok("sync_now");

  const ordered_json report = b_->ok("sync_now");
  EXPECT_EQ(report["error"], "");
  EXPECT_EQ(report["pulled"], 3);
  EXPECT_EQ(b_->ok("status")["entries"], 0);
  b_->with_store([&](store::Store& db) {
    EXPECT_TRUE(db.records_without_search_text(std::nullopt, 10)->empty());
  });
  EXPECT_EQ(b_->ok("rebuild_indexes"), 0);
  const ordered_json all = b_->ok("list_entries", {{"include_deleted", true}});
  ASSERT_EQ(all.size(), 3u);
  for (const auto& row : all)
    EXPECT_EQ(row["title"], "");
  for (const char* keyword : {"\n", "gone", "n"}) {
    SCOPED_TRACE(keyword);
    const ordered_json found =
        b_->ok("list_entries", {{"include_deleted", true}, {"keyword", keyword}});
    // A keyword that trims to nothing filters nothing.
    EXPECT_EQ(found.size(), std::string_view(keyword) == "\n" ? 3u : 0u);
  }
}

// A round that refuses a pulled copy still says what it pushed, and an entry
// whose pulled copy and 409 copy are both refused is counted once.
TEST_F(ServerCopies, ARefusingRoundCountsWhatHappenedOnce) {
  const std::string shared = save_password(*a_, "", "Shared", "p1");
  a_->ok("sync_now");
  ASSERT_EQ(b_->ok("sync_now")["error"], "");
  test::RecordState bad = on_server(shared);
  bad.version += 1;
  bad.payload = garbage_payload();
  server_.put_record(kNormalizedName, bad);

  save_password(*b_, shared, "Shared", "mine");
  const std::string added = save_password(*b_, "", "Added", "n1");
  const ordered_json report = b_->ok("sync_now");
  EXPECT_EQ(report["error"], kUnreadable) << report.dump();
  EXPECT_EQ(report["pushed"], 1) << report.dump();
  EXPECT_EQ(report["pulled"], 0) << report.dump();
  EXPECT_EQ(on_server(added).record_uuid, added);
  EXPECT_EQ(b_->ok("status")["pending"], 1);
}

}  // namespace
}  // namespace tuq::commands
