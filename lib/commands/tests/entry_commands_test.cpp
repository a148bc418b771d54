// The entry commands end to end through the dispatcher, on a real store.
#include "tuq/commands/entry_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands_test_support.hpp"
#include "tuq/commands/entry_view.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/clock.hpp"
#include "tuq/store/resolve.hpp"

namespace tuq::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::Host;

// Fixture over an unlocked host. save and list run the real commands through the dispatcher;
// stage_raw and host_.with_store go straight to the store, for rows the commands would not write
// and for state they do not show.
class EntryCommands : public ::testing::Test {
 protected:
  void SetUp() override { host_.unlock(); }

  ordered_json save(json args) {
    // args is a copy, so the default does not reach the caller. Editing an entry of another kind
    // has to name that kind, or the save asks for a change to login.
    if (!args.contains("kind")) args["kind"] = "login";
    return host_.ok("save_entry", args);
  }

  ordered_json list(json args = json::object()) { return host_.ok("list_entries", args); }

  // The value of a field in a detail.
  static std::string field(const ordered_json& detail, std::string_view key) {
    for (const auto& f : detail["fields"]) {
      if (f["key"] == key) return f["value"];
    }
    // Tells a field that is not shown from one that is shown empty, which reads as "".
    return "<absent>";
  }
  static bool field_secret(const ordered_json& detail, std::string_view key) {
    for (const auto& f : detail["fields"]) {
      if (f["key"] == key) return f["secret"];
    }
    // A missing field reads as not secret, so a check for true also proves that the field is
    // there.
    return false;
  }

  // Stages a raw row behind the commands' back.
  void stage_raw(std::string uuid, std::string kind, store::Blob blob, std::string search) {
    host_.with_store([&](store::Store& s) {
      // No creation time is set here; PendingCopyWithoutCreationTimeAnswersZero depends on that.
      store::RecordPatch p;
      p.record_uuid = std::move(uuid);
      p.kind = std::move(kind);
      p.payload_blob = std::move(blob);
      p.search_text = std::move(search);
      // A failed ASSERT returns from the lambda, not from the test, so the test runs on with the
      // failure recorded.
      ASSERT_TRUE(s.stage_change(p).ok());
    });
  }

  Host host_;
};

TEST_F(EntryCommands, LifecycleFromCreationToDeletion) {
  ordered_json created = save({{"title", "Mail Box"},
                               {"tags", {"work", "mail"}},
                               {"category", "  "},
                               {"fields", {{"username", "bob"}, {"password", "first-pw"}}}});
  const std::string uuid = created["uuid"];
  EXPECT_EQ(uuid.size(), 36u);
  // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), which holds the UUID version.
  EXPECT_EQ(uuid[14], '4');
  // The entry has not been to a server yet, which is answered as version 0.
  EXPECT_EQ(created["version"], 0);
  EXPECT_EQ(created["created_at"], created["updated_at"]);
  // A category of blanks is stored as none.
  EXPECT_EQ(created["category"], nullptr);
  // Sent as work, mail and answered in sorted order.
  EXPECT_EQ(created["tags"], ordered_json({"mail", "work"}));
  EXPECT_EQ(field(created, "password"), "first-pw");
  EXPECT_TRUE(field_secret(created, "password"));
  EXPECT_EQ(created["fields"].size(), 4u);  // the login table, in order
  EXPECT_EQ(created["fields"][0]["key"], "username");

  ordered_json rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["title"], "Mail Box");  // the saved title, not the lower-cased search text
  EXPECT_EQ(rows[0]["sync_state"], "dirty");
  EXPECT_EQ(rows[0]["kind_label"], "登录口令");
  EXPECT_EQ(rows[0]["status"], nullptr);
  ordered_json status = host_.ok("status");
  EXPECT_EQ(status["entries"], 1);
  EXPECT_EQ(status["pending"], 1);

  ordered_json opened = host_.ok("get_entry", {{"uuid", uuid}});
  EXPECT_EQ(opened["version"], 0);
  EXPECT_EQ(opened["title"], "Mail Box");
  EXPECT_EQ(opened["created_at"], created["created_at"]);

  ordered_json edited = save({{"uuid", uuid},
                              {"title", "Mail Box"},
                              {"tags", {"work"}},
                              {"fields", {{"password", "second-pw"}}}});
  EXPECT_EQ(field(edited, "password"), "second-pw");
  EXPECT_EQ(field(edited, "username"), "bob");  // keys not sent keep their values
  // One item and not two: setting the first password left no history, replacing it did.
  ASSERT_EQ(edited["password_history"].size(), 1u);
  EXPECT_EQ(edited["password_history"][0]["value"], "first-pw");
  EXPECT_EQ(edited["password_history"][0]["field_label"], "密码");
  EXPECT_EQ(edited["created_at"], created["created_at"]);

  EXPECT_EQ(host_.ok("set_entry_favorite", {{"uuid", uuid}, {"favorite", true}}), nullptr);
  EXPECT_EQ(list()[0]["favorite"], true);
  // The star is part of the same payload as the history, so setting it must neither drop a former
  // password nor add one.
  EXPECT_EQ(host_.ok("get_entry", {{"uuid", uuid}})["password_history"].size(), 1u);

  EXPECT_EQ(host_.ok("delete_entry", {{"uuid", uuid}}), nullptr);
  EXPECT_EQ(list(), ordered_json::array());
  rows = list({{"include_deleted", true}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["deleted"], true);
  EXPECT_EQ(rows[0]["title"], "mail box");  // only the search text still knows it
  // The star set above no longer shows once the entry is deleted.
  EXPECT_EQ(rows[0]["favorite"], false);
  // The search text outlives the deletion, and the keyword matches whatever its case.
  EXPECT_EQ(list({{"include_deleted", true}, {"keyword", "MAIL"}}).size(), 1u);
  status = host_.ok("status");
  EXPECT_EQ(status["entries"], 0);
  // Creation, edit, star and deletion of one entry add up to a single queued change.
  EXPECT_EQ(status["pending"], 1);
  // A deleted entry can still be opened. Its password is shown empty instead of absent, and the
  // former passwords are gone as well.
  ordered_json wiped = host_.ok("get_entry", {{"uuid", uuid}});
  EXPECT_EQ(field(wiped, "password"), "");
  EXPECT_EQ(wiped["password_history"], ordered_json::array());
}

TEST_F(EntryCommands, UnknownEntriesAndALockedVault) {
  const std::string none = "00000000-0000-4000-8000-00000000abcd";
  EXPECT_EQ(host_.error("get_entry", {{"uuid", none}}), "没有这条记录");
  EXPECT_EQ(host_.error("set_entry_favorite", {{"uuid", none}, {"favorite", true}}),
            "没有这条记录");
  EXPECT_EQ(host_.error("delete_entry", {{"uuid", none}}), "没有这条记录");
  // A uuid that names no entry creates one under it.
  EXPECT_EQ(save({{"uuid", none}, {"title", "given"}})["uuid"], none);

  host_.ok("lock");
  // The arguments below hold the required keys of all seven commands, so a binding error cannot
  // hide the answer about the lock.
  for (const char* name : {"list_entries", "get_entry", "save_entry", "set_entry_favorite",
                           "delete_entry", "rebuild_indexes", "resolve_conflict"}) {
    EXPECT_EQ(host_.error(name, {{"uuid", none},
                                 {"kind", "login"},
                                 {"title", "t"},
                                 {"favorite", true},
                                 {"use_local", true}}),
              "还没有解锁")
        << name;
  }
}

// A deletion pulled from another device leaves a synced tombstone; a deletion
// made here leaves a queued one. Neither comes back through the star, and a
// second delete changes nothing.
TEST_F(EntryCommands, ADeletedEntryStaysDeleted) {
  const std::string pulled = "00000000-0000-4000-8000-0000000000d1";
  host_.with_store([&](store::Store& s) {
    entry::EntryPayload wiped;
    wiped.uuid = pulled;
    wiped.title = "Bank";
    // Wiped before sealing, so the pulled tombstone carries no secrets but still has its title.
    wiped.zeroize_secrets();
    store::RemoteRecord remote;
    remote.record_uuid = pulled;
    remote.kind = "login";
    remote.payload_blob = entry::record::seal_payload(host_.key(), wiped).value();
    remote.version = 3;
    remote.updated_at = 1000;
    remote.deleted = true;
    remote.search_text = "bank";
    ASSERT_TRUE(s.apply_remote(remote).ok());
  });
  const std::string local = save({{"title", "Shop"}, {"fields", {{"password", "pw"}}}})["uuid"];
  ASSERT_EQ(host_.ok("delete_entry", {{"uuid", local}}), nullptr);

  // Both things the store may hold for a uuid: the queued change and the record. Comparing the
  // pair before and after catches a write that touches just one of them.
  struct Row {
    std::optional<store::OutboxEntry> pending;
    std::optional<store::LocalRecord> record;
    bool operator==(const Row&) const = default;
  };
  const auto row_of = [&](const std::string& uuid) {
    Row row;
    host_.with_store([&](store::Store& s) {
      row.pending = s.pending_change(uuid).value();
      row.record = s.get_record(uuid).value();
    });
    return row;
  };
  for (const std::string& uuid : {pulled, local}) {
    SCOPED_TRACE(uuid);
    const Row before = row_of(uuid);
    EXPECT_EQ(host_.error("set_entry_favorite", {{"uuid", uuid}, {"favorite", true}}),
              "没有这条记录");
    // Deleting again succeeds without a write, unlike the star, which is refused.
    EXPECT_EQ(host_.ok("delete_entry", {{"uuid", uuid}}), nullptr);
    EXPECT_EQ(row_of(uuid), before);
  }
  EXPECT_EQ(list(), ordered_json::array());
  const ordered_json rows = list({{"include_deleted", true}});
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row["deleted"], true);
    EXPECT_FALSE(row["title"].get<std::string>().empty());
  }
  // Just the deletion made here is queued. The pulled one came from the server, and deleting it
  // again must not send it back.
  EXPECT_EQ(host_.ok("status")["pending"], 1);
}

TEST_F(EntryCommands, NullTagsClearAndNullFieldsKeep) {
  const std::string uuid = save(
      {{"title", "t"}, {"tags", {"a"}}, {"notes", "n"}, {"fields", {{"username", "u"}}}})["uuid"];
  // Tags sent as null and notes left out both come back empty, while fields left out keep their
  // values. A caller that wants to keep its tags or notes has to send them again.
  ordered_json again = save({{"uuid", uuid}, {"title", "t"}, {"tags", nullptr}});
  EXPECT_EQ(again["tags"], ordered_json::array());
  EXPECT_EQ(again["notes"], "");
  EXPECT_EQ(field(again, "username"), "u");
}

TEST_F(EntryCommands, ANewEntryWithoutTitleTakesOneOrFails) {
  // The title is blank, so the username becomes the title; the save further down offers nothing to
  // take and fails.
  EXPECT_EQ(save({{"title", " "}, {"fields", {{"username", "carol"}}}})["title"], "carol");
  Reply r = host_.call("save_entry", {{"kind", "login"}, {"title", ""}});
  EXPECT_FALSE(r.ok);
  // The one pending change belongs to the first save.
  EXPECT_EQ(host_.ok("status")["pending"], 1);  // the failed save staged nothing
}

TEST_F(EntryCommands, PendingCopyWithoutCreationTimeAnswersZero) {
  entry::EntryPayload p;
  p.uuid = "11111111-1111-4111-8111-111111111111";
  p.kind = entry::EntryKind::Note;
  p.title = "old";
  // Sealed under the host's own key, so the row opens normally and the missing creation time is
  // the one odd thing about it.
  auto sealed = entry::record::seal_payload(host_.key(), p);
  ASSERT_TRUE(sealed.ok());
  stage_raw(p.uuid, "note", *sealed, "old");
  ordered_json d = host_.ok("get_entry", {{"uuid", p.uuid}});
  EXPECT_EQ(d["version"], 0);
  EXPECT_EQ(d["created_at"], 0);
  // The row does have a time of change, so the 0 above is not filled in from it.
  EXPECT_GT(d["updated_at"].get<std::int64_t>(), 0);
}

TEST_F(EntryCommands, RowsWhosePayloadDoesNotOpenStillList) {
  // Three bytes are no sealed payload, so the row has to be built from the columns beside it. The
  // title is the search text up to the line break, without the carriage return.
  stage_raw("22222222-2222-4222-8222-222222222222", "nonsense", {1, 2, 3}, "broken title\r\nmore");
  ordered_json rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["kind"], "nonsense");
  // An unknown kind is passed through as it is, while its label falls back to that of login.
  EXPECT_EQ(rows[0]["kind_label"], "登录口令");
  EXPECT_EQ(rows[0]["title"], "broken title");
  EXPECT_EQ(rows[0]["favorite"], false);
  EXPECT_EQ(rows[0]["subtitle"], nullptr);
  EXPECT_EQ(rows[0]["website"], nullptr);
  EXPECT_EQ(rows[0]["status"], nullptr);
  // Listing gets by without the payload; opening the entry needs it and has to report the failure.
  EXPECT_FALSE(
      host_.error("get_entry", {{"uuid", "22222222-2222-4222-8222-222222222222"}}).empty());
  // A kind text that names no kind lists nothing.
  EXPECT_EQ(list({{"kind", "Login"}}), ordered_json::array());
}

TEST_F(EntryCommands, BadgesByKind) {
  // Times are in milliseconds, so this is one hour.
  const std::int64_t hour = 3600 * 1000;
  const std::string ahead = std::to_string(store::sync::now() + hour);
  const std::string past = std::to_string(store::sync::now() - hour);
  // The badge names just the keys worth comparing; null means that the row must have no status.
  struct Case {
    std::string kind;
    json fields;
    json badge;  // null: none
  };
  // A ban needs the exact word: "Permanent" with a capital gives normal. A temporary one also
  // needs an end that is a number and still ahead, so the past time and "soon" give normal. For
  // cdkey, redeemed wins over an expiry date, and "no" does not count as redeemed. Expiry texts
  // are not parsed, so "Q3" still gives valid_until.
  const std::vector<Case> cases = {
      {"game", {{"ban_status", "permanent"}}, {{"kind", "permanent_ban"}, {"label", "永久封禁"}}},
      {"game",
       {{"ban_status", "temporary"}, {"ban_until", ahead}},
       {{"kind", "temporary_ban"}, {"label", "临时封禁"}, {"until", std::stoll(ahead)}}},
      {"game", {{"ban_status", "temporary"}, {"ban_until", past}}, {{"kind", "normal"}}},
      {"game", {{"ban_status", "temporary"}, {"ban_until", "soon"}}, {{"kind", "normal"}}},
      {"game", {{"ban_status", "Permanent"}}, {{"kind", "normal"}}},
      {"game", {{"account", "player"}}, {{"kind", "normal"}, {"label", "正常"}}},
      {"cdkey", {{"redeemed", "是"}, {"expires_at", "2030"}}, {{"kind", "redeemed"}}},
      {"cdkey",
       {{"redeemed", "no"}, {"expires_at", "2030-01-01"}},
       {{"kind", "valid_until"}, {"label", "有效至 2030-01-01"}}},
      {"cdkey", {{"product", "p"}}, {{"kind", "available"}, {"label", "未兑换"}}},
      {"identity",
       {{"name", "n"}, {"valid_until", "2031"}},
       {{"kind", "valid_until"}, {"label", "有效至 2031"}}},
      {"identity", {{"name", "n"}}, nullptr},
      {"api", {{"endpoint", "e"}, {"expires_at", "Q3"}}, {{"kind", "valid_until"}}},
      {"api", {{"endpoint", "e"}}, nullptr},
      {"login", {{"username", "u"}}, nullptr},
  };
  for (const Case& c : cases) {
    const std::string uuid = save({{"kind", c.kind}, {"title", "t"}, {"fields", c.fields}})["uuid"];
    ordered_json row;
    // Entries from earlier cases stay in the list, so the row is picked by uuid and not by
    // position.
    for (const auto& r : list()) {
      if (r["uuid"] == uuid) row = r;
    }
    if (c.badge.is_null()) {
      EXPECT_EQ(row["status"], nullptr) << c.kind << " " << c.fields.dump();
      continue;
    }
    ASSERT_TRUE(row["status"].is_object()) << c.kind << " " << c.fields.dump();
    for (const auto& [k, v] : c.badge.items()) {
      // The row is ordered_json and the expected badge is json; the conversion gives both sides
      // one type.
      EXPECT_EQ(json(row["status"][k]), v) << c.kind << " " << c.fields.dump() << " " << k;
    }
    // Just the running temporary ban has an until value. An expiry date appears in the label
    // alone, and until stays null.
    if (!c.badge.contains("until")) {
      EXPECT_EQ(row["status"]["until"], nullptr);
    }
  }
}

// The listing keeps what it read from each payload; every way a record can
// change must show in the next listing all the same.
TEST_F(EntryCommands, AListingAfterEachWriteShowsIt) {
  const std::string uuid =
      save({{"title", "One"}, {"fields", {{"url", "https://one.example"}}}})["uuid"];
  // Gives the entry's row, or a null value when it is not listed, which is why the callers test
  // is_object().
  auto row = [&](bool include_deleted = false) {
    ordered_json out;
    for (const auto& r : list({{"include_deleted", include_deleted}})) {
      if (r["uuid"] == uuid) out = r;
    }
    return out;
  };
  // Seals a fresh payload for the same uuid under the session's key, so its content can be told
  // from the saved one by title and star.
  auto sealed = [&](const std::string& title, bool favorite) {
    entry::EntryPayload p;
    p.uuid = uuid;
    p.kind = entry::EntryKind::Login;
    p.title = title;
    p.favorite = favorite;
    auto blob = entry::record::seal_payload(host_.key(), p);
    EXPECT_TRUE(blob.ok());
    return std::move(blob).value();
  };
  // Writes a server version straight to the store without going through a command, so nothing but
  // the row itself tells the listing that something changed.
  auto pull = [&](const std::string& title, std::int64_t version) {
    host_.with_store([&](store::Store& s) {
      store::RemoteRecord r{uuid,  "login", sealed(title, false), version, store::sync::now(),
                            false, ""};
      ASSERT_TRUE(s.apply_remote(r).ok());
    });
  };
  // A write and what the next listing has to show for it.
  struct Step {
    const char* name;
    std::function<void()> write;
    std::string title;
    bool favorite;
    bool deleted;
  };
  // Each step starts from what the one before left, so the order matters: the push needs the
  // queued star, the server versions climb 1, 2, 3, and the deletion expects the title given by
  // the re-key.
  const std::vector<Step> steps = {
      {"save",
       [&] {
         save({{"uuid", uuid}, {"title", "Two"}});
       },
       "Two", false, false},
      {"favourite",
       [&] {
         host_.ok("set_entry_favorite", {{"uuid", uuid}, {"favorite", true}});
       },
       "Two", true, false},
      {"push accepted, then a pull",
       [&] {
         host_.with_store([&](store::Store& s) {
           auto pending = s.pending_change(uuid);
           ASSERT_TRUE(pending.ok() && pending->has_value());
           // The queued change is accepted as version 1, identified by its hash, before version 2
           // is pulled.
           ASSERT_TRUE(s.apply_pushed(uuid, 1, (*pending)->local_hash).ok());
         });
         pull("Pulled", 2);
       },
       "Pulled", false, false},
      {"conflict settled for the server's side",
       [&] {
         // Queues a local change first, because a conflict needs a local side to set against the
         // server's.
         save({{"uuid", uuid}, {"title", "Mine"}});
         host_.with_store([&](store::Store& s) {
           const store::Blob local = s.pending_change(uuid).value()->payload_blob;
           ASSERT_TRUE(s.mark_conflict(uuid, local, "login", sealed("Theirs", true), "login", 3,
                                       store::sync::now(), false)
                           .ok());
           // false settles for the server's side, so the title becomes Theirs and the star comes
           // from that payload.
           ASSERT_TRUE(store::sync::resolve_conflict(s, uuid, false).ok());
         });
       },
       "Theirs", true, false},
      {"re-key",
       [&] {
         host_.with_store([&](store::Store& s) {
           // The callback ignores the old blob and returns one with another title, so a listing
           // that held on to its earlier reading would still show Theirs.
           ASSERT_TRUE(s.rekey_payloads([&](const store::Blob&) {
                          return std::optional<store::Blob>(sealed("Re-sealed", false));
                        }).ok());
         });
       },
       "Re-sealed", false, false},
      {"delete",
       [&] {
         // A deleted row shows its lower-cased search text. No earlier write named this title
         // outside the payload, so the expected text goes back to the re-sealed payload.
         host_.ok("delete_entry", {{"uuid", uuid}});
       },
       "re-sealed", false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Without a listing before the write there would be no earlier reading, and a stale one could
    // not be caught.
    ASSERT_TRUE(row(true).is_object());  // listed (and kept) before the write
    step.write();
    const ordered_json r = row(true);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["title"], step.title);
    EXPECT_EQ(r["favorite"], step.favorite);
    EXPECT_EQ(r["deleted"], step.deleted);
    // The default listing leaves the row out exactly when it is deleted.
    EXPECT_EQ(row(false).is_object(), !step.deleted);
  }
}

// What the listing keeps is found by where a row stood the time before:
// listings whose rows move, shrink or grow still show each row its own entry.
TEST_F(EntryCommands, ListingsInAnotherOrderShowEachRowItsOwnEntry) {
  std::map<std::string, std::string> title_of;
  for (int i = 0; i < 6; ++i) {
    // The titles are lower case, so a deleted row, shown by its search text, still matches
    // title_of.
    const std::string title = "entry " + std::to_string(i);
    title_of[save({{"title", title}})["uuid"]] = title;
  }
  // The count alone would not notice two rows that swapped their content, so each title is also
  // looked up by the row's uuid.
  auto check = [&](const json& args, std::size_t rows) {
    SCOPED_TRACE(args.dump());
    const ordered_json listed = list(args);
    EXPECT_EQ(listed.size(), rows);
    for (const auto& r : listed)
      EXPECT_EQ(r["title"], title_of[r["uuid"]]);
  };
  check(json::object(), 6);
  // The single match stands first here but stood among six before; the full listing after it has
  // to grow back without reusing the wrong reading.
  check({{"keyword", "entry 3"}}, 1);
  check(json::object(), 6);
  // The renamed one moves to the top, every other row down.
  const std::string moved = std::next(title_of.begin(), 2)->first;
  save({{"uuid", moved}, {"title", "renamed"}});
  title_of[moved] = "renamed";
  check(json::object(), 6);
  // The map is ordered by uuid, so positions 2 and 4 name two different entries, though not the
  // third and fifth created.
  const std::string gone = std::next(title_of.begin(), 4)->first;
  host_.ok("delete_entry", {{"uuid", gone}});
  check(json::object(), 5);
  check({{"include_deleted", true}}, 6);
  // Six entries less the renamed one, which no longer contains the word, less the deleted one,
  // leaves 4.
  check({{"keyword", "entry"}}, 4);
  check(json::object(), 5);
}

// What the listing keeps goes with the session: a lock, a new session and a
// new key version each start from nothing.
TEST_F(EntryCommands, WhatTheListingKeepsGoesWithTheSession) {
  save({{"title", "Kept"}});
  // Tells whether the session holds anything kept by a listing, without creating it.
  auto kept = [&] {
    return host_.state().with_session([](client::Session& s) { return s.cache() != nullptr; });
  };
  // Saving keeps nothing; it is the first listing that fills the cache.
  ASSERT_EQ(kept().value(), false);
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(kept().value(), true);

  host_.ok("lock");
  // Unlocking opens a new session, which must not inherit what the one before it kept.
  host_.unlock();
  EXPECT_EQ(kept().value(), false);
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(kept().value(), true);

  // The session goes on and just its key version changes, yet what was kept has to go. The listing
  // after it reads the payload again and still finds the title.
  ASSERT_TRUE(host_.state().with_session([](client::Session& s) { s.set_key_version(2); }).ok());
  EXPECT_EQ(kept().value(), false);
  EXPECT_EQ(list()[0]["title"], "Kept");
}

TEST_F(EntryCommands, TemporaryBanEndsWithTheClockAndNeedsAStrictNumber) {
  entry::EntryPayload p;
  p.kind = entry::EntryKind::Game;
  p.set_field(p.kind, "ban_status", "temporary");
  // A leading plus is accepted, and the end reads as 5000.
  p.set_field(p.kind, "ban_until", "+5000");
  // The end is exclusive: at 4999 the ban still runs, at 5000 it is over.
  EXPECT_EQ(entry_status(p, 4999)->kind, "temporary_ban");
  EXPECT_EQ(entry_status(p, 4999)->until, 5000);
  EXPECT_EQ(entry_status(p, 5000)->kind, "normal");
  p.fields["ban_until"] = entry::FieldValue::text(" 5000");  // stored as is, unnormalised
  // The blank in front makes the text no number, so there is no ban even at time 0, long before
  // 5000.
  EXPECT_EQ(entry_status(p, 0)->kind, "normal");
}

TEST_F(EntryCommands, WebsiteAndSubtitleRules) {
  // url has no scheme and is passed over. The first line of urls is used instead, trimmed but with
  // its capitals kept, so the scheme is matched whatever its case.
  save({{"kind", "website"},
        {"title", "site"},
        {"fields", {{"url", "example.com"}, {"urls", "  HTTPS://Example.com/Login \nsecond"}}}});
  // An account of blank lines gives no subtitle, and the region does not step in for it.
  save({{"kind", "game"}, {"title", "g"}, {"fields", {{"account", "\n"}, {"region", "x"}}}});
  // Just the first line counts, without the blanks around it.
  save({{"kind", "game"}, {"title", "h"}, {"fields", {{"account", " player one \nalt"}}}});
  // An ftp address is not offered as a website, and neither is the bare host.
  save({{"kind", "server"},
        {"title", "s"},
        {"fields", {{"host", "h"}, {"console_url", "ftp://x"}}}});
  std::map<std::string, ordered_json> by_title;
  for (const auto& r : list())
    by_title[r["title"]] = r;
  EXPECT_EQ(by_title["site"]["website"], "HTTPS://Example.com/Login");
  EXPECT_EQ(by_title["site"]["subtitle"], nullptr);
  EXPECT_EQ(by_title["g"]["subtitle"], nullptr);
  EXPECT_EQ(by_title["h"]["subtitle"], "player one");
  EXPECT_EQ(by_title["s"]["website"], nullptr);
}

TEST_F(EntryCommands, AChangeOfKindIsCarriedOutAndKeepsSecretsSecret) {
  const std::string uuid =
      save({{"kind", "bank"},
            {"title", "Card"},
            {"fields", {{"bank_name", "ICBC"}, {"phone", "13800000000"}}}})["uuid"];
  // The editor switches to payment and sends back what it shows.
  ordered_json changed = save({{"uuid", uuid},
                               {"kind", "payment"},
                               {"title", "Card"},
                               {"fields", {{"phone", "13800000000"}, {"account", "acc"}}}});
  EXPECT_EQ(changed["kind"], "payment");
  EXPECT_EQ(field(changed, "phone"), "13800000000");
  EXPECT_TRUE(field_secret(changed, "phone"));  // secret as a bank field, so it stays secret
  // The filter goes by the new kind at once, not by the one the entry was created with.
  ordered_json rows = list({{"kind", "payment"}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["kind_label"], "支付账户");
  EXPECT_EQ(list({{"keyword", "13800"}}), ordered_json::array());  // never in the search text
  // The account field is found by keyword, so the empty result above comes from the phone being
  // secret and not from a search text that was never updated.
  EXPECT_EQ(list({{"keyword", "acc"}}).size(), 1u);
  ordered_json opened = host_.ok("get_entry", {{"uuid", uuid}});
  EXPECT_EQ(opened["kind"], "payment");
  // The old kind's field no longer in the table stays in the payload but is
  // not shown.
  EXPECT_EQ(field(opened, "bank_name"), "<absent>");
  // No fields are sent, so bank_name can only come from the stored payload: the switch to payment
  // hid the value without dropping it.
  ordered_json back = save({{"uuid", uuid}, {"kind", "bank"}, {"title", "Card"}});
  EXPECT_EQ(field(back, "bank_name"), "ICBC");
}

}  // namespace
}  // namespace tuq::commands
