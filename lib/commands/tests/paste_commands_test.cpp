#include "tuq/commands/paste_commands.hpp"

#include <gtest/gtest.h>

#include "commands_test_support.hpp"
#include "tuq/commands/kind_commands.hpp"

namespace tuq::commands {
namespace {

using nlohmann::ordered_json;
using testing::Host;

constexpr const char* kBankText = "开户行：招商银行\n开户人：张三\n卡号：6225 8812 3456 7890";

TEST(KindCommands, FifteenKindsInListingOrder) {
  Host host;
  ordered_json kinds = host.ok("entry_kinds");
  ASSERT_EQ(kinds.size(), 15u);
  std::vector<std::string> order;
  for (const auto& k : kinds)
    order.push_back(k["value"]);
  EXPECT_EQ(order, (std::vector<std::string>{"login", "bank", "payment", "email", "website",
                                             "social", "game", "identity", "wifi", "wallet", "note",
                                             "server", "api", "cdkey", "other"}));
  EXPECT_EQ(kinds[6]["fields"].size(), 12u);  // game
  EXPECT_EQ(kinds[10]["fields"].size(), 1u);  // note
  EXPECT_EQ(kinds[14]["fields"].size(), 0u);  // other
  EXPECT_EQ(kinds[5]["value"], "social");
  EXPECT_EQ(kinds[13]["value"], "cdkey");
  EXPECT_TRUE(kinds[0].dump().starts_with(
      R"({"value":"login","label":"登录口令","fields":[{"key":"username","label":"用户名",)"
      R"("ty":"text","searchable":true},{"key":"password")"))
      << kinds[0].dump();
  EXPECT_EQ(kinds[11]["label"], "服务器连接");
  EXPECT_EQ(kinds[8]["label"], "Wi-Fi / 路由器");
  EXPECT_EQ(host.ok("entry_kinds"), kinds);
}

TEST(PasteCommands, SwitchesToTheSuggestedKindWhenTheAskedOnePlacesNothing) {
  Host host;
  ordered_json p = host.ok("parse_paste", {{"kind", "login"}, {"text", kBankText}});
  EXPECT_EQ(p["kind"], "bank");
  EXPECT_EQ(p["switched_from"], "login");
  EXPECT_EQ(p["fields"]["bank_name"], "招商银行");
  EXPECT_FALSE(p["placed"].empty());

  ordered_json same = host.ok("parse_paste", {{"kind", "bank"}, {"text", kBankText}});
  EXPECT_EQ(same["kind"], "bank");
  EXPECT_EQ(same["switched_from"], nullptr);
  EXPECT_EQ(same["fields"], p["fields"]);

  // A text that names no kind reads as login.
  EXPECT_EQ(host.ok("parse_paste", {{"kind", "Bank"}, {"text", kBankText}})["switched_from"],
            "login");
}

TEST(PasteCommands, NoSecondRunWhenTheAskedKindPlacedSomething) {
  Host host;
  ordered_json p = host.ok(
      "parse_paste", {{"kind", "login"}, {"text", "用户名: bob\n开户行：招商银行\n开户人：张三"}});
  EXPECT_EQ(p["kind"], "login");
  EXPECT_EQ(p["switched_from"], nullptr);
  EXPECT_EQ(p["fields"]["username"], "bob");
}

TEST(PasteCommands, NothingRecognisedKeepsTheTextInNotes) {
  Host host;
  ordered_json p = host.ok("parse_paste", {{"kind", "wifi"}, {"text", "just some words\nmore"}});
  EXPECT_EQ(p["kind"], "wifi");
  EXPECT_EQ(p["placed"], ordered_json::array());
  EXPECT_NE(p["notes"].get<std::string>().find("more"), std::string::npos);
  ordered_json empty = host.ok("parse_paste", {{"kind", "login"}, {"text", ""}});
  EXPECT_EQ(empty["kind"], "login");
  EXPECT_EQ(empty["needs_title"], true);
}

TEST(PasteCommands, APastedPasswordIsPlacedAsSecretWithItsValueOnlyInFields) {
  Host host;
  ordered_json p = host.ok(
      "parse_paste", {{"kind", "login"}, {"text", "网站: 邮箱\n用户名: bob\n密码: Hunter2!x"}});
  bool seen = false;
  for (const auto& placed : p["placed"]) {
    EXPECT_FALSE(placed.contains("value"));
    if (placed["key"] == "password") {
      seen = true;
      EXPECT_EQ(placed["secret"], true);
    }
    if (placed["key"] == "username") {
      EXPECT_EQ(placed["secret"], false);
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(p["fields"]["password"], "Hunter2!x");
  // The key order of the record itself is fixed.
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "switched_from", "title", "category", "tags",
                                            "notes", "fields", "placed", "unplaced", "needs_title",
                                            "suggested_kind", "error"}));
}

TEST(PasteCommands, ImportGivesOnePreviewPerRowInOrder) {
  Host host;
  ordered_json rows = host.ok(
      "parse_import", {{"kind", "login"},
                       {"text", "标题,用户名,密码\n甲,alice,pw-a\n乙,bob,pw-b\n丙,carol,pw-c\n"}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["title"], "甲");
  EXPECT_EQ(rows[1]["fields"]["username"], "bob");
  EXPECT_EQ(rows[2]["fields"]["password"], "pw-c");
  EXPECT_EQ(rows[0]["switched_from"], nullptr);
  EXPECT_EQ(rows[0]["error"], nullptr);
}

// A stray quote in row 3: rows 1 and 2 are previewed as usual, then one
// preview that is no entry names the line; row 3's cells and every row
// after it show up nowhere in the answer.
TEST(PasteCommands, ImportWithAQuoteLeftOpenPreviewsTheRowsBeforeAndTheError) {
  Host host;
  ordered_json rows =
      host.ok("parse_import", {{"kind", "login"},
                               {"text",
                                "标题,用户名,密码\n甲,alice,pw-a\n乙,bob,pw-b\n丙,carol,\"pw-c\n"
                                "丁,dave,pw-d\n"}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]["fields"]["password"], "pw-b");
  EXPECT_EQ(rows[1]["error"], nullptr);
  const ordered_json& unread = rows[2];
  EXPECT_EQ(
      unread["error"],
      "第 4 行有一个引号没有配对，从它开始到末尾的内容都没有导入。把这个引号补上或删掉，再识别"
      "一次。");
  EXPECT_EQ(unread["fields"], ordered_json::object());
  EXPECT_EQ(unread["notes"], "");
  EXPECT_EQ(unread["title"], "");
  const std::string answer = rows.dump();
  for (const char* gone : {"carol", "pw-c", "dave", "pw-d"})
    EXPECT_EQ(answer.find(gone), std::string::npos) << gone;
}

}  // namespace
}  // namespace tuq::commands
