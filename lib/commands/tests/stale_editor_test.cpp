// A save from an editor opened on an older copy of an entry, through the
// commands: two devices of one account against the in-process fake server.
// B opens an entry; A changes it and syncs; B's next round pulls A's copy;
// then B saves from the editor it opened before.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tuq/commands/entry_commands.hpp"
#include "two_devices.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::field_of;
using testing::Host;

// What the editor sends: the copy it opened, every text as shown, with the
// person's changes, and the version it opened when `with_version`.
json editor_form(const ordered_json& opened, const json& changes, bool with_version = true) {
  json form = {{"uuid", opened["uuid"]},   {"kind", opened["kind"]},
               {"title", opened["title"]}, {"category", opened["category"]},
               {"tags", opened["tags"]},   {"notes", opened["notes"]}};
  json fields = json::object();
  for (const auto& f : opened["fields"])
    fields[f["key"].get<std::string>()] = f["value"];
  for (const auto& [key, value] : changes.items()) {
    if (key == "title" || key == "notes") {
      form[key] = value;
    } else {
      fields[key] = value;
    }
  }
  form["fields"] = fields;
  if (with_version) form["opened_version"] = opened["version"];
  return form;
}

std::vector<std::pair<std::string, std::string>> history_of(const ordered_json& detail) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : detail["password_history"])
    out.emplace_back(h["field_key"], h["value"]);
  return out;
}

class SaveFromAnOlderCopy : public testing::TwoDevices {
 protected:
  // A saves a new X, synced to both; B opens it.
  void b_opens_a_new_entry() {
    uuid_ = a_->ok("save_entry", {{"kind", "login"},
                                  {"title", "旧标题"},
                                  {"notes", "旧备注"},
                                  {"fields",
                                   {{"username", "old-user"},
                                    {"password", "old-pass"},
                                    {"totp_secret", "OLDSEED"}}}})["uuid"];
    ASSERT_EQ(a_->ok("sync_now")["pushed"], 1);
    ASSERT_EQ(b_->ok("sync_now")["error"], "");
    opened_on_b_ = b_->ok("get_entry", {{"uuid", uuid_}});
    ASSERT_EQ(opened_on_b_["title"], "旧标题");
  }

  // A changes the title, the user name, the password and the TOTP seed and
  // syncs; B's next round pulls it.
  void a_edits_and_b_pulls() {
    ASSERT_EQ(a_->ok("sync_now")["error"], "");
    const ordered_json on_a = a_->ok("get_entry", {{"uuid", uuid_}});
    a_->ok("save_entry", editor_form(on_a, {{"title", "甲改的标题"},
                                            {"username", "a-user"},
                                            {"password", "a-pass"},
                                            {"totp_secret", "ASEED"}}));
    ASSERT_EQ(a_->ok("sync_now")["pushed"], 1);
    ASSERT_EQ(b_->ok("sync_now")["error"], "");
    ASSERT_EQ(b_->ok("get_entry", {{"uuid", uuid_}})["title"], "甲改的标题");
  }

  // A changes the title, the user name and the password and syncs; B does
  // not pull it.
  void a_edits_and_b_pulls_not() {
    const ordered_json on_a = a_->ok("get_entry", {{"uuid", uuid_}});
    a_->ok("save_entry",
           editor_form(on_a,
                       {{"title", "甲改的标题"}, {"username", "a-user"}, {"password", "a-pass"}}));
    ASSERT_EQ(a_->ok("sync_now")["pushed"], 1);
  }

  // Both devices' copies after B's save went out and came back to A.
  std::vector<ordered_json> both_after_sync() {
    EXPECT_EQ(b_->ok("sync_now")["error"], "");
    EXPECT_EQ(a_->ok("sync_now")["error"], "");
    return {a_->ok("get_entry", {{"uuid", uuid_}}), b_->ok("get_entry", {{"uuid", uuid_}})};
  }

  std::string uuid_;
  ordered_json opened_on_b_;
};

TEST_F(SaveFromAnOlderCopy, KeepsWhatTheOtherDeviceChangedAndWhatThePersonChanged) {
  const struct {
    const char* name;
    json changes;  // B's, in the editor it opened before A's edit arrived
    const char* password;
    const char* totp;
    std::vector<std::pair<std::string, std::string>> history;
  } cases[] = {
      {"B changed only the notes",
       {{"notes", "乙改的备注"}},
       "a-pass",
       "ASEED",
       {{"password", "old-pass"}}},
      // Changed on both sides: B's values stand, A's go to the history, the
      // TOTP seed under its own key.
      {"B changed the notes and both secrets",
       {{"notes", "乙改的备注"}, {"password", "b-pass"}, {"totp_secret", "BSEED"}},
       "b-pass",
       "BSEED",
       {{"totp_secret", "ASEED"}, {"password", "a-pass"}, {"password", "old-pass"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    b_opens_a_new_entry();
    a_edits_and_b_pulls();
    const ordered_json saved = b_->ok("save_entry", editor_form(opened_on_b_, c.changes));
    EXPECT_EQ(saved["title"], "甲改的标题");
    for (const ordered_json& d : both_after_sync()) {
      EXPECT_EQ(d["title"], "甲改的标题");
      EXPECT_EQ(field_of(d, "username"), "a-user");
      EXPECT_EQ(d["notes"], "乙改的备注");
      EXPECT_EQ(field_of(d, "password"), c.password);
      EXPECT_EQ(field_of(d, "totp_secret"), c.totp);
      EXPECT_EQ(history_of(d), c.history);
    }
  }
}

// The save that follows B's own push: the editor's copy (version 0 in the
// save's answer) is what the stored version 2 was made from.
TEST_F(SaveFromAnOlderCopy, ASaveAfterThisDevicesOwnPushMergesToo) {
  b_opens_a_new_entry();
  const ordered_json first =
      b_->ok("save_entry", editor_form(opened_on_b_, {{"notes", "乙第一次改"}}));
  ASSERT_EQ(first["version"], 0);
  ASSERT_EQ(b_->ok("sync_now")["pushed"], 1);
  a_edits_and_b_pulls();
  b_->ok("save_entry", editor_form(first, {{"notes", "乙第二次改"}}));
  const ordered_json on_a = both_after_sync()[0];
  EXPECT_EQ(on_a["title"], "甲改的标题");
  EXPECT_EQ(field_of(on_a, "password"), "a-pass");
  EXPECT_EQ(on_a["notes"], "乙第二次改");
}

// A version this session never handed out cannot be merged against: the
// save is refused and nothing changes. Without the key, an older page's save
// is laid over the stored copy as before.
TEST_F(SaveFromAnOlderCopy, AnUnknownOpenedVersionIsRefusedAndNoVersionKeepsTheOldWay) {
  b_opens_a_new_entry();
  a_edits_and_b_pulls();
  json form = editor_form(opened_on_b_, {{"notes", "乙改的备注"}});
  form["opened_version"] = 7;
  EXPECT_EQ(b_->error("save_entry", form), kStaleEditor);
  const ordered_json unchanged = b_->ok("get_entry", {{"uuid", uuid_}});
  EXPECT_EQ(unchanged["version"], 2);
  EXPECT_EQ(unchanged["notes"], "旧备注");
  EXPECT_EQ(b_->ok("status")["pending"], 0);

  // The stored version itself needs no merge.
  form["opened_version"] = 2;
  form["title"] = "乙照着新版本改";
  EXPECT_EQ(b_->ok("save_entry", form)["title"], "乙照着新版本改");

  b_->ok("save_entry", editor_form(opened_on_b_, {{"notes", "老页面"}}, false));
  const ordered_json overwritten = b_->ok("get_entry", {{"uuid", uuid_}});
  EXPECT_EQ(overwritten["title"], "旧标题");
  EXPECT_EQ(field_of(overwritten, "username"), "old-user");
}

// A restore repeats versions: B opens X at version 2; A saves a new title,
// user name and password (3); the server is restored to version 1 and A
// brings its copy back, numbered 2 again; B's round takes it under the same
// 2. B's save of a note from the editor it opened is merged against the copy
// it opened, known by its sealed bytes, not by the number it showed.
TEST_F(SaveFromAnOlderCopy, ASaveUnderAVersionARestoreRepeatedMergesToo) {
  b_opens_a_new_entry();
  const test::RecordsSnapshot at_version_1 = server_.snapshot_records(testing::kNormalizedName);
  const ordered_json on_a = a_->ok("get_entry", {{"uuid", uuid_}});
  a_->ok("save_entry", editor_form(on_a, {{"notes", "甲的第二版"}}));
  ASSERT_EQ(a_->ok("sync_now")["pushed"], 1);
  ASSERT_EQ(b_->ok("sync_now")["error"], "");
  opened_on_b_ = b_->ok("get_entry", {{"uuid", uuid_}});
  ASSERT_EQ(opened_on_b_["version"], 2);

  a_edits_and_b_pulls_not();
  server_.restore_records(testing::kNormalizedName, at_version_1);
  // Another entry of A's lifts the server's sequence past B's cursor.
  a_->ok("save_entry", {{"kind", "login"}, {"title", "另一条"}, {"fields", {{"password", "y"}}}});
  a_->ok("sync_now");
  a_->ok("sync_now");
  b_->ok("sync_now");
  b_->ok("sync_now");
  // Read from the store: a get_entry would be another editor opening it.
  std::optional<store::LocalRecord> taken;
  b_->with_store([&](store::Store& db) { taken = *db.get_record(uuid_); });
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->version, 2);

  b_->ok("save_entry", editor_form(opened_on_b_, {{"notes", "乙的备注"}}));
  for (const ordered_json& d : both_after_sync()) {
    EXPECT_EQ(d["title"], "甲改的标题");
    EXPECT_EQ(field_of(d, "username"), "a-user");
    EXPECT_EQ(field_of(d, "password"), "a-pass");
    EXPECT_EQ(d["notes"], "乙的备注");
  }
}

}  // namespace
}  // namespace tuq::commands
