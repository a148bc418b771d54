/*
 * Pins the JSON text that the command records, and two records from the client layer, turn into.
 * Each test fills records, calls to_json and compares the dump, in nearly every case the whole of
 * it, so key names, key order, explicit nulls and number formatting all count. Several tests dump
 * a record, change its optional values or lists and dump it again, so values not touched in
 * between carry over. Non-ASCII text is expected as it is, not escaped.
 */
#include "tuq/commands/dto.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tuq/client/account.hpp"
#include "tuq/client/flow.hpp"
#include "tuq/client/sync_report.hpp"

namespace tuq::commands {
namespace {

// This is 2^53 + 1. A trip through a double would round it to 9007199254740992, so the last digit
// shows whether the value stayed an integer.
constexpr std::int64_t kBig = 9007199254740993;  // not a double
// The lowest value has no positive counterpart in 64 bits, so code that prints a number by
// negating it first would overflow here.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(DtoJson, StatusKeysInOrder) {
  // The members are filled by position, and neighbours of one type would swap without a compile
  // error. The counts 3, 2 and 1 differ so that such a swap shows in the text.
  StatusDto s{true,
              false,
              "alice",
              true,
              3,
              2,
              1,
              "https://x.example",
              kBig,
              3600,
              true,
              true,
              "上次的改密码服务器没有收到，已经撤销：密码还是原来的。"};
  EXPECT_EQ(s.to_json().dump(),
            R"({"unlocked":true,"server_authenticated":false,"login_name":"alice","bound":true,)"
            R"("entries":3,"pending":2,"conflicts":1,"server_url":"https://x.example",)"
            R"("last_sync_at":9007199254740993,"poll_interval_secs":3600,"self_test":true,)"
            R"("recovery_code_waiting":true,)"
            R"("account_notice":"上次的改密码服务器没有收到，已经撤销：密码还是原来的。"})");
}

TEST(DtoJson, EntrySummaryWithAndWithoutOptionalValues) {
  EntrySummary s;
  s.uuid = "u";
  // to_json writes kind and label as given and does not check them against the known kinds.
  s.kind = "nonsense";
  s.kind_label = "登录口令";
  s.title = "mail";
  s.sync_state = "dirty";
  s.created_at = 1;
  s.updated_at = kBig;
  // Optional values that are not set are written as null, not left out, so a reader finds the same
  // keys in each row.
  EXPECT_EQ(s.to_json().dump(),
            R"({"uuid":"u","kind":"nonsense","kind_label":"登录口令","title":"mail",)"
            R"("subtitle":null,"website":null,"favorite":false,"status":null,)"
            R"("sync_state":"dirty","deleted":false,"created_at":1,)"
            R"("updated_at":9007199254740993})");
  s.subtitle = "acc";
  s.website = "https://a";
  s.favorite = true;
  s.status = EntryStatusDto{"temporary_ban", "临时封禁", kBig};
  s.deleted = true;
  EXPECT_EQ(s.to_json().dump(),
            R"({"uuid":"u","kind":"nonsense","kind_label":"登录口令","title":"mail",)"
            R"("subtitle":"acc","website":"https://a","favorite":true,)"
            R"("status":{"kind":"temporary_ban","label":"临时封禁","until":9007199254740993},)"
            R"("sync_state":"dirty","deleted":true,"created_at":1,)"
            R"("updated_at":9007199254740993})");
  // A status without an end keeps its until key, as null.
  EXPECT_EQ((EntryStatusDto{"normal", "正常", std::nullopt}.to_json().dump()),
            R"({"kind":"normal","label":"正常","until":null})");
}

TEST(DtoJson, EntryDetailWithFieldsAndHistory) {
  EntryDetail d;
  d.uuid = "u";
  d.kind = "login";
  d.title = "T";
  d.tags = {"a", "b"};
  // Text held in a WipingString comes out in full, and an empty one comes out as "", not as null.
  d.notes = WipingString("n");
  d.password_history.push_back(PasswordHistoryDto{"password", "密码", WipingString("old"), kMin});
  d.fields.push_back(FieldDto{"username", "用户名", "text", WipingString("bob"), false});
  // The secret flag is written beside the value; the key for the field's type is ty.
  d.fields.push_back(FieldDto{"password", "密码", "secret", WipingString(""), true});
  d.created_at = 5;
  d.updated_at = 6;
  d.version = kBig;
  EXPECT_EQ(d.to_json().dump(),
            R"({"uuid":"u","kind":"login","title":"T","category":null,"tags":["a","b"],)"
            R"("notes":"n","favorite":false,"password_history":[{"field_key":"password",)"
            R"("field_label":"密码","value":"old","changed_at":-9223372036854775808}],)"
            R"("fields":[{"key":"username","label":"用户名","ty":"text","value":"bob",)"
            R"("secret":false},{"key":"password","label":"密码","ty":"secret","value":"",)"
            R"("secret":true}],"created_at":5,"updated_at":6,"version":9007199254740993})");
  d.category = "工作";
  // Emptied lists have to stay [] and not turn into null or vanish. The notes were not touched and
  // still read n.
  d.tags.clear();
  d.password_history.clear();
  d.fields.clear();
  EXPECT_EQ(d.to_json().dump(),
            R"({"uuid":"u","kind":"login","title":"T","category":"工作","tags":[],)"
            R"("notes":"n","favorite":false,"password_history":[],"fields":[],)"
            R"("created_at":5,"updated_at":6,"version":9007199254740993})");
}

TEST(DtoJson, KindAndFieldDefinition) {
  // A definition describes a field without a value, so it carries searchable where an entry's
  // field carries value and secret.
  KindDto k{"note", "安全笔记", {FieldDefDto{"content", "内容", "multiline", true}}};
  EXPECT_EQ(k.to_json().dump(),
            R"({"value":"note","label":"安全笔记","fields":[{"key":"content","label":"内容",)"
            R"("ty":"multiline","searchable":true}]})");
  // A kind without fields still writes an empty list.
  EXPECT_EQ((KindDto{"other", "其他", {}}.to_json().dump()),
            R"({"value":"other","label":"其他","fields":[]})");
}

TEST(DtoJson, PastePreview) {
  PastePreviewDto p;
  p.kind = "bank";
  p.title = "";
  p.notes = WipingString("rest");
  // The fields are added as key and value pairs but written as one object, {"card_number":"6222"}.
  // Once cleared they have to become {}, not [].
  p.fields.emplace_back("card_number", WipingString("6222"));
  p.placed.push_back(PasteFieldDto{"card_number", "卡号", false});
  // An unplaced line keeps its whole text together with the reason it was not used.
  p.unplaced.push_back(PasteUnplacedDto{WipingString("CVV: x"), "不像 CVV"});
  p.needs_title = true;
  EXPECT_EQ(p.to_json().dump(),
            R"({"kind":"bank","switched_from":null,"title":"","category":null,"tags":[],)"
            R"("notes":"rest","fields":{"card_number":"6222"},"placed":[{"key":"card_number",)"
            R"("label":"卡号","secret":false}],"unplaced":[{"line":"CVV: x","reason":"不像 CVV"}],)"
            R"("needs_title":true,"suggested_kind":null,"error":null})");
  p.switched_from = "login";
  p.suggested_kind = "bank";
  p.category = "c";
  p.tags = {"t"};
  p.fields.clear();
  p.placed.clear();
  p.unplaced.clear();
  EXPECT_EQ(p.to_json().dump(),
            R"({"kind":"bank","switched_from":"login","title":"","category":"c","tags":["t"],)"
            R"("notes":"rest","fields":{},"placed":[],"unplaced":[],"needs_title":true,)"
            R"("suggested_kind":"bank","error":null})");
  // error is the last key, so comparing the end of the text is enough.
  p.error = "第 3 行有一个引号没有配对";
  EXPECT_TRUE(p.to_json().dump().ends_with(R"("error":"第 3 行有一个引号没有配对"})"));
}

TEST(DtoJson, RememberedConflictAndDevice) {
  EXPECT_EQ((RememberedDto{"alice", kBig}.to_json().dump()),
            R"({"login_name":"alice","saved_at":9007199254740993})");
  // Both flags are true here, so it is the key order in the text, not the values, that tells
  // server_deleted from local_deleted.
  EXPECT_EQ((ConflictDto{"u", "mail", kBig, true, 7, true}.to_json().dump()),
            R"({"uuid":"u","title":"mail","server_version":9007199254740993,)"
            R"("server_deleted":true,"detected_at":7,"local_deleted":true})");
  // revoked and current differ, so swapping these two neighbours would show.
  EXPECT_EQ((DeviceDto{kMin, "box", "linux", kBig, false, true}.to_json().dump()),
            R"({"device_id":-9223372036854775808,"device_name":"box","platform":"linux",)"
            R"("last_seen_at":9007199254740993,"revoked":false,"current":true})");
}

TEST(DtoJson, RecordsOfTheLowerLayersTheCommandsAnswerWith) {
  client::PasswordChangeResult changed{WipingString("TQ-1"), 0};
  EXPECT_EQ(changed.to_json().dump(), R"({"recovery_code":"TQ-1","rekeyed_records":0})");
  // A report with nothing filled in but its error: noop is false while outcome reads "noop", so
  // the two are separate values and neither may be derived from the other's text.
  client::SyncReport report;
  report.error = "";
  EXPECT_EQ(report.to_json().dump(),
            R"({"pulled":0,"pushed":0,"conflicts":0,"noop":false,"cursor":0,"error":"",)"
            R"("at":0,"outcome":"noop","brought_back":0})");
}

}  // namespace
}  // namespace tuq::commands
