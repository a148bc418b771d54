// An entry in conflict, opened, edited and settled through the commands: two
// devices of one account against the in-process fake server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tuq/store/clock.hpp"
#include "two_devices.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::field_of;
using testing::history_of;
using testing::Host;

ordered_json row_of(Host& h, const std::string& uuid, bool include_deleted = false) {
  for (const auto& row : h.ok("list_entries", {{"include_deleted", include_deleted}})) {
    if (row["uuid"] == uuid) return row;
  }
  return nullptr;
}

class ConflictCommands : public testing::TwoDevices {};

// Both devices hold p0. A sets p1 and syncs; B sets p2 (and a title of its
// own) offline and syncs: a conflict. While it is open B opens the entry and
// changes it again, then settles it. B's newest copy is what it opens and
// edits, and the settled entry, on both devices, holds every password of
// every copy given up in its history.
TEST_F(ConflictCommands, EditingAnEntryInConflictLosesNoPassword) {
  Host& a = *a_;
  Host& b = *b_;
  enum class Edit { UserName, Password, Favourite, Delete };
  // What the settled entry holds, on both devices.
  struct Settled {
    const char* title;
    const char* password;
    std::vector<std::string> history;
    const char* user_name;
    bool favorite;
    bool deleted;
  };
  // A's copy kept over an edit of B's that left the password alone: p1, with
  // B's p2 first in its history.
  const Settled as_a_saved{"A", "p1", {"p2", "p0"}, "u0", false, false};
  struct Case {
    const char* name;
    Edit edit;
    bool use_local;
    Settled settled;
  };
  // clang-format off
  const Case cases[] = {
      {"new user name, keep mine", Edit::UserName, true, {"B", "p2", {"p1", "p0"}, "u-b", false, false}},
      {"new user name, keep theirs", Edit::UserName, false, as_a_saved},
      {"new password, keep mine", Edit::Password, true, {"B", "p3", {"p1", "p2", "p0"}, "u0", false, false}},
      {"new password, keep theirs", Edit::Password, false, {"A", "p1", {"p3", "p2", "p0"}, "u0", false, false}},
      {"favourite, keep mine", Edit::Favourite, true, {"B", "p2", {"p1", "p0"}, "u0", true, false}},
      {"favourite, keep theirs", Edit::Favourite, false, as_a_saved},
      {"deleted, keep mine", Edit::Delete, true, {"", "", {}, "", false, true}},
      {"deleted, keep theirs", Edit::Delete, false, as_a_saved},
  };
  // clang-format on
  std::vector<std::string> uuids;
  for (const Case& c : cases) {
    uuids.push_back(
        a.ok("save_entry", {{"kind", "login"},
                            {"title", "A"},
                            {"notes", c.name},
                            {"fields", {{"username", "u0"}, {"password", "p0"}}}})["uuid"]);
  }
  ASSERT_EQ(a.ok("sync_now")["pushed"], std::size(cases));
  ASSERT_EQ(b.ok("sync_now")["pulled"], std::size(cases));
  // A save names every text; the fields not named keep their values.
  const auto save = [&](Host& h, std::size_t i, const char* title, const json& fields) {
    h.ok("save_entry", {{"uuid", uuids[i]},
                        {"kind", "login"},
                        {"title", title},
                        {"notes", cases[i].name},
                        {"fields", fields}});
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    save(a, i, "A", {{"password", "p1"}});
  ASSERT_EQ(a.ok("sync_now")["pushed"], std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    save(b, i, "B", {{"password", "p2"}});
  ASSERT_EQ(b.ok("sync_now")["conflicts"], std::size(cases));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string& uuid = uuids[i];
    SCOPED_TRACE(c.name);
    // In conflict, the entry opens and lists as B last saved it.
    const ordered_json opened = b.ok("get_entry", {{"uuid", uuid}});
    EXPECT_EQ(opened["title"], "B");
    EXPECT_EQ(field_of(opened, "password"), "p2");
    EXPECT_EQ(history_of(opened), std::vector<std::string>{"p0"});
    const ordered_json listed = row_of(b, uuid);
    ASSERT_TRUE(listed.is_object());
    EXPECT_EQ(listed["title"], "B");
    EXPECT_EQ(listed["sync_state"], "conflict");

    switch (c.edit) {
      case Edit::UserName:
        save(b, i, "B", {{"username", "u-b"}});
        break;
      case Edit::Password:
        save(b, i, "B", {{"password", "p3"}});
        break;
      case Edit::Favourite:
        b.ok("set_entry_favorite", {{"uuid", uuid}, {"favorite", true}});
        EXPECT_EQ(field_of(b.ok("get_entry", {{"uuid", uuid}}), "password"), "p2");
        break;
      case Edit::Delete:
        b.ok("delete_entry", {{"uuid", uuid}});
        break;
    }
  }

  const std::int64_t before = store::sync::now();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(b.ok("resolve_conflict", {{"uuid", uuids[i]}, {"use_local", cases[i].use_local}}),
              nullptr);
  }
  EXPECT_EQ(b.ok("conflicts"), ordered_json::array());

  const auto check = [&](Host& h, const char* device) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const Settled& want = c.settled;
      SCOPED_TRACE(std::string(device) + ": " + c.name);
      const ordered_json row = row_of(h, uuids[i], true);
      ASSERT_TRUE(row.is_object());
      EXPECT_EQ(row["deleted"], want.deleted);
      if (want.deleted) continue;
      EXPECT_EQ(row["title"], want.title);
      const ordered_json detail = h.ok("get_entry", {{"uuid", uuids[i]}});
      EXPECT_EQ(detail["title"], want.title);
      EXPECT_EQ(detail["notes"], c.name);
      EXPECT_EQ(field_of(detail, "password"), want.password);
      EXPECT_EQ(field_of(detail, "username"), want.user_name);
      EXPECT_EQ(detail["favorite"], want.favorite);
      EXPECT_EQ(history_of(detail), want.history);
      // The passwords taken over from a dropped copy are stamped with the
      // resolution.
      EXPECT_GE(detail["password_history"][0]["changed_at"].get<std::int64_t>(), before);
    }
  };
  check(b, "B");

  ordered_json pushed = b.ok("sync_now");
  EXPECT_EQ(pushed["error"], "");
  EXPECT_EQ(pushed["pushed"], std::size(cases));
  EXPECT_EQ(pushed["conflicts"], 0);
  EXPECT_EQ(a.ok("sync_now")["pulled"], std::size(cases));
  check(a, "A");
  EXPECT_EQ(a.ok("status")["entries"], std::size(cases) - 1);
}

// The conflicts list names each entry as it is written: the search text it
// kept before is lower-cased for matching. A copy that no longer opens falls
// back to that text rather than to nothing.
TEST_F(ConflictCommands, AConflictIsListedUnderItsTitleAsWritten) {
  Host& b = *b_;
  struct Case {
    const char* title;
    bool local_opens;
    const char* listed;
  };
  const Case cases[] = {
      {"Invoice DB-East", true, "Invoice DB-East"},
      {"Payroll VPN", false, "payroll vpn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string uuid =
        b.ok("save_entry",
             {{"kind", "login"}, {"title", c.title}, {"fields", {{"password", "p0"}}}})["uuid"];
    b.with_store([&](store::Store& s) {
      const store::OutboxEntry queued = s.pending_change(uuid).value().value();
      ASSERT_TRUE(s.apply_pushed(uuid, 1, queued.local_hash).ok());
      const store::Blob garbage{0x01, 0x02, 0x03, 0x04};
      const store::Blob local = c.local_opens ? queued.payload_blob : garbage;
      ASSERT_TRUE(s.mark_conflict(uuid, local, "login", queued.payload_blob, "login", 4,
                                  store::sync::now(), false)
                      .ok());
    });
    const ordered_json listed = b.ok("conflicts");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["title"], c.listed);
    EXPECT_EQ(b.ok("resolve_conflict", {{"uuid", uuid}, {"use_local", false}}), nullptr);
  }
}

// A conflict whose chosen copy does not open under the vault key is not
// settled that way: the answer says so, the conflict and the entry stay as
// they were, and the other choice still settles it.
TEST_F(ConflictCommands, ACopyThatDoesNotOpenCannotBeChosen) {
  Host& b = *b_;
  struct Case {
    const char* name;
    bool bad_local;  // otherwise the server's copy does not open
    bool server_deleted;
  };
  const Case cases[] = {
      {"the server's copy", false, false},
      {"the server's deletion", false, true},
      {"this device's copy", true, false},
  };
  const std::string refused_server =
      "数据不合法：服务器上的这份版本用本库的密钥打不开（密钥不对或数据已被篡改），不能选用它；"
      "冲突原样留着，可以保留本机的版本";
  const std::string refused_local =
      "数据不合法：本机的这份版本用本库的密钥打不开（密钥不对或数据已被篡改），不能保留它；"
      "冲突原样留着，可以选用服务器上的版本";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid =
        b.ok("save_entry",
             {{"kind", "login"}, {"title", c.name}, {"fields", {{"password", "p0"}}}})["uuid"];
    const store::Blob garbage{0x01, 0x02, 0x03, 0x04};
    b.with_store([&](store::Store& s) {
      // Synced at version 1, then refused against the server's version 4.
      const store::OutboxEntry queued = s.pending_change(uuid).value().value();
      ASSERT_TRUE(s.apply_pushed(uuid, 1, queued.local_hash).ok());
      const store::Blob good = queued.payload_blob;
      ASSERT_TRUE(s.mark_conflict(uuid, c.bad_local ? garbage : good, "login",
                                  c.bad_local ? good : garbage, "login", 4, store::sync::now(),
                                  c.server_deleted)
                      .ok());
    });

    const ordered_json pending = b.ok("status")["pending"];
    EXPECT_EQ(b.error("resolve_conflict", {{"uuid", uuid}, {"use_local", c.bad_local}}),
              c.bad_local ? refused_local : refused_server);
    EXPECT_EQ(b.ok("conflicts").size(), 1u);
    const ordered_json row = row_of(b, uuid);
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row["sync_state"], "conflict");
    EXPECT_EQ(b.ok("status")["pending"], pending);
    if (!c.bad_local) {
      EXPECT_EQ(field_of(b.ok("get_entry", {{"uuid", uuid}}), "password"), "p0");
    }

    EXPECT_EQ(b.ok("resolve_conflict", {{"uuid", uuid}, {"use_local", !c.bad_local}}), nullptr);
    EXPECT_EQ(b.ok("conflicts"), ordered_json::array());
    EXPECT_EQ(field_of(b.ok("get_entry", {{"uuid", uuid}}), "password"), "p0");
  }
}

// A rotates an API entry's secret access key and syncs; B edits only the
// notes offline. Whichever copy the conflict keeps, the other copy's secret
// values stay in the history under their own field keys, on both devices.
TEST_F(ConflictCommands, AResolutionKeepsEverySecretOfTheCopyItDrops) {
  Host& a = *a_;
  Host& b = *b_;
  for (const bool use_local : {true, false}) {
    SCOPED_TRACE(use_local ? "B keeps its own" : "B takes A's");
    const std::string title = use_local ? "Cloud kept here" : "Cloud taken";
    const std::string uuid = a.ok(
        "save_entry", {{"kind", "api"},
                       {"title", title},
                       {"fields", {{"secret_access_key", "s1"}, {"api_token", "t1"}}}})["uuid"];
    a.ok("sync_now");
    ASSERT_EQ(b.ok("sync_now")["error"], "");
    a.ok("save_entry", {{"uuid", uuid},
                        {"kind", "api"},
                        {"title", title},
                        {"fields", {{"secret_access_key", "s2"}, {"api_token", "t2"}}}});
    a.ok("sync_now");
    b.ok("save_entry", {{"uuid", uuid},
                        {"kind", "api"},
                        {"title", title},
                        {"notes", "B's notes"},
                        {"fields", {{"api_token", "tb"}}}});
    ASSERT_EQ(b.ok("sync_now")["conflicts"], 1);
    ASSERT_EQ(b.ok("resolve_conflict", {{"uuid", uuid}, {"use_local", use_local}}), nullptr);
    b.ok("sync_now");
    a.ok("sync_now");
    for (Host* h : {&a, &b}) {
      const ordered_json detail = h->ok("get_entry", {{"uuid", uuid}});
      std::vector<std::string> kept;
      for (const auto& e : detail["password_history"])
        kept.push_back(e["field_key"].get<std::string>() + "=" + e["value"].get<std::string>());
      const auto has = [&](const std::string& v) {
        return std::find(kept.begin(), kept.end(), v) != kept.end();
      };
      if (use_local) {
        EXPECT_EQ(field_of(detail, "secret_access_key"), "s1");
        EXPECT_TRUE(has("secret_access_key=s2")) << detail["password_history"].dump();
        EXPECT_TRUE(has("api_token=t2")) << detail["password_history"].dump();
      } else {
        EXPECT_EQ(field_of(detail, "secret_access_key"), "s2");
        EXPECT_TRUE(has("secret_access_key=s1")) << detail["password_history"].dump();
        EXPECT_TRUE(has("api_token=tb")) << detail["password_history"].dump();
      }
      for (const auto& e : detail["password_history"]) {
        if (e["field_key"] == "secret_access_key") {
          EXPECT_EQ(e["field_label"], "Secret Access Key");
        }
      }
    }
  }
}

// The conflicts list says whether keeping this device's copy deletes the
// entry: B deleted it while A changed it.
TEST_F(ConflictCommands, TheConflictsListSaysWhenThisDevicesCopyIsADeletion) {
  Host& a = *a_;
  Host& b = *b_;
  for (const bool deleted_here : {true, false}) {
    SCOPED_TRACE(deleted_here ? "deleted here" : "edited here");
    const std::string uuid = testing::save_password(a, "", "Mail", "p0");
    a.ok("sync_now");
    ASSERT_EQ(b.ok("sync_now")["error"], "");
    testing::save_password(a, uuid, "Mail", "a1");
    a.ok("sync_now");
    if (deleted_here) {
      b.ok("delete_entry", {{"uuid", uuid}});
    } else {
      testing::save_password(b, uuid, "Mail", "b1");
    }
    ASSERT_EQ(b.ok("sync_now")["conflicts"], 1);
    const ordered_json listed = b.ok("conflicts");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["local_deleted"], deleted_here) << listed.dump();
    EXPECT_EQ(listed[0]["server_deleted"], false);
    b.ok("resolve_conflict", {{"uuid", uuid}, {"use_local", false}});
  }
}

// A conflict answer without the server's copy is filed as the server's
// deletion; keeping the server's writes a deleted row without a payload,
// which leaves nothing owed to the search-text rebuild.
TEST_F(ConflictCommands, KeepingAServerDeletionSentWithoutACopyLeavesNothingOwed) {
  Host& a = *a_;
  Host& b = *b_;
  const std::string uuid = testing::save_password(a, "", "Mail", "p0");
  a.ok("sync_now");
  ASSERT_EQ(b.ok("sync_now")["error"], "");
  server_.script_push_conflict({.record_uuid = uuid, .server = std::nullopt, .times = 1});
  testing::save_password(b, uuid, "Mail", "b1");
  ASSERT_EQ(b.ok("sync_now")["conflicts"], 1);
  const ordered_json listed = b.ok("conflicts");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["server_deleted"], true);

  ASSERT_EQ(b.ok("resolve_conflict", {{"uuid", uuid}, {"use_local", false}}), nullptr);
  EXPECT_EQ(row_of(b, uuid), nullptr);
  b.with_store([&](store::Store& db) {
    EXPECT_TRUE(db.records_without_search_text(std::nullopt, 10)->empty());
  });
  EXPECT_EQ(b.ok("rebuild_indexes"), 0);
}

std::vector<std::string> uuids_found(Host& h, const std::string& keyword) {
  std::vector<std::string> found;
  for (const auto& row : h.ok("list_entries", {{"keyword", keyword}}))
    found.push_back(row["uuid"]);
  return found;
}

// While an entry is in conflict its row shows this device's filed copy; a
// search finds it by what the row shows, and the conflicts list names it so
// too. Settling it either way searches by the copy kept.
TEST_F(ConflictCommands, SearchFindsWhatTheConflictedRowShows) {
  Host& a = *a_;
  Host& b = *b_;
  for (const bool use_local : {true, false}) {
    SCOPED_TRACE(use_local ? "kept this device's copy" : "took the server's copy");
    const std::string uuid =
        a.ok("save_entry", {{"kind", "login"}, {"title", "共同的旧标题"}})["uuid"];
    ASSERT_EQ(a.ok("sync_now")["pushed"], 1);
    ASSERT_EQ(b.ok("sync_now")["pulled"], 1);
    a.ok("save_entry", {{"uuid", uuid}, {"kind", "login"}, {"title", "甲设备改的标题"}});
    ASSERT_EQ(a.ok("sync_now")["pushed"], 1);
    b.ok("save_entry", {{"uuid", uuid}, {"kind", "login"}, {"title", "乙设备改的标题"}});
    ASSERT_EQ(b.ok("sync_now")["conflicts"], 1);

    const ordered_json row = row_of(b, uuid);
    ASSERT_TRUE(row.is_object());
    ASSERT_EQ(row["title"], "乙设备改的标题");
    EXPECT_EQ(uuids_found(b, "乙设备"), std::vector<std::string>{uuid});
    EXPECT_EQ(uuids_found(b, "旧标题"), std::vector<std::string>{});
    const ordered_json conflicts = b.ok("conflicts");
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_EQ(conflicts[0]["title"], "乙设备改的标题");

    b.ok("resolve_conflict", {{"uuid", uuid}, {"use_local", use_local}});
    const char* kept = use_local ? "乙设备" : "甲设备";
    const char* dropped = use_local ? "甲设备" : "乙设备";
    EXPECT_EQ(uuids_found(b, kept), std::vector<std::string>{uuid});
    EXPECT_EQ(uuids_found(b, dropped), std::vector<std::string>{});
    ASSERT_EQ(b.ok("sync_now")["error"], "");
    ASSERT_EQ(a.ok("sync_now")["error"], "");
    a.ok("delete_entry", {{"uuid", uuid}});
    ASSERT_EQ(a.ok("sync_now")["error"], "");
    ASSERT_EQ(b.ok("sync_now")["error"], "");
  }
}

}  // namespace
}  // namespace tuq::commands
