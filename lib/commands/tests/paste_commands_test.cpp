/*
 * Runs the entry_kinds, parse_paste and parse_import commands through a Host and checks the JSON
 * they answer: which kinds are on offer, how pasted text is sorted into fields, and how a table
 * becomes one preview per row. The tests that only parse do without unlock(). Those that also save
 * call it first, then pass each preview without an error to save_entry and look at both the saved
 * detail and the search text of the pending changes. Throughout, a password value may stand in
 * fields or notes, but not in the placed list or the search text.
 */
#include "tuq/commands/paste_commands.hpp"

#include <gtest/gtest.h>

#include "commands_test_support.hpp"
#include "tuq/commands/kind_commands.hpp"

namespace tuq::commands {
namespace {

using nlohmann::ordered_json;
using testing::Host;

// Three labelled lines with full-width colons. As a login none of them is placed, which is what
// lets the switch to bank happen; one line with a user name added here would keep the kind at
// login.
constexpr const char* kBankText = "开户行：招商银行\n开户人：张三\n卡号：6225 8812 3456 7890";

TEST(KindCommands, FifteenKindsInListingOrder) {
  Host host;
  ordered_json kinds = host.ok("entry_kinds");
  // Fatal, because the checks below index the list up to 14.
  ASSERT_EQ(kinds.size(), 15u);
  std::vector<std::string> order;
  for (const auto& k : kinds)
    order.push_back(k["value"]);
  EXPECT_EQ(order, (std::vector<std::string>{"login", "bank", "payment", "email", "website",
                                             "social", "game", "identity", "wifi", "wallet", "note",
                                             "server", "api", "cdkey", "other"}));
  // These indexes rest on the order checked above, so a kind inserted in the middle moves every
  // one after it.
  EXPECT_EQ(kinds[6]["fields"].size(), 12u);  // game
  EXPECT_EQ(kinds[10]["fields"].size(), 1u);  // note
  EXPECT_EQ(kinds[14]["fields"].size(), 0u);  // other
  EXPECT_EQ(kinds[5]["value"], "social");
  EXPECT_EQ(kinds[13]["value"], "cdkey");
  // Compared as text so that the key order counts too: value, label, fields, and inside a field
  // key, label, ty, searchable. Only the beginning is pinned; later fields may change freely.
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

  // Asking for bank outright must give the same fields as the switch did, so the second run reads
  // the whole text again and carries nothing over from the login attempt. With no switch,
  // switched_from is null.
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
  // One placed field is enough to keep the asked kind: the user name fills username, and the two
  // bank lines do not outvote it.
  ordered_json p = host.ok(
      "parse_paste", {{"kind", "login"}, {"text", "用户名: bob\n开户行：招商银行\n开户人：张三"}});
  EXPECT_EQ(p["kind"], "login");
  EXPECT_EQ(p["switched_from"], nullptr);
  EXPECT_EQ(p["fields"]["username"], "bob");
}

TEST(PasteCommands, NothingRecognisedKeepsTheTextInNotes) {
  Host host;
  // An empty placed list alone does not change the kind: neither line has a label, so wifi stays
  // and the text is kept in notes.
  ordered_json p = host.ok("parse_paste", {{"kind", "wifi"}, {"text", "just some words\nmore"}});
  EXPECT_EQ(p["kind"], "wifi");
  EXPECT_EQ(p["placed"], ordered_json::array());
  EXPECT_NE(p["notes"].get<std::string>().find("more"), std::string::npos);
  // Empty text is answered as a normal preview, not as a failed command.
  ordered_json empty = host.ok("parse_paste", {{"kind", "login"}, {"text", ""}});
  EXPECT_EQ(empty["kind"], "login");
  EXPECT_EQ(empty["needs_title"], true);
}

TEST(PasteCommands, APastedPasswordIsPlacedAsSecretWithItsValueOnlyInFields) {
  Host host;
  ordered_json p = host.ok(
      "parse_paste", {{"kind", "login"}, {"text", "网站: 邮箱\n用户名: bob\n密码: Hunter2!x"}});
  // Without this flag the loop would pass on a placed list that has no password in it at all.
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
  // An ordered_json is walked in the order its keys were written; a plain json would sort them and
  // hide a change of order.
  for (const auto& [k, v] : p.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "switched_from", "title", "category", "tags",
                                            "notes", "fields", "placed", "unplaced", "needs_title",
                                            "suggested_kind", "error"}));
}

TEST(PasteCommands, ImportGivesOnePreviewPerRowInOrder) {
  Host host;
  // The header line names the columns and gets no preview, and the newline at the end adds no
  // fourth row.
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
  // The whole answer is searched, so a value repeated in the error text or under another key is
  // caught as well.
  const std::string answer = rows.dump();
  for (const char* gone : {"carol", "pw-c", "dave", "pw-d"})
    EXPECT_EQ(answer.find(gone), std::string::npos) << gone;
}

// The import as the page runs it: parse_import, then save_entry for each
// preview that is an entry, with its title, kind, category, tags, notes and
// fields. Answers the previews; the saved details land in `saved`.
ordered_json import_as_the_page_does(Host& host, const std::string& text,
                                     std::vector<ordered_json>& saved) {
  ordered_json previews = host.ok("parse_import", {{"kind", "login"}, {"text", text}});
  for (const auto& p : previews) {
    // A preview with an error adds nothing to `saved`, so the two lists share indexes only up to
    // the first such preview.
    if (!p["error"].is_null()) continue;
    saved.push_back(host.ok("save_entry", {{"uuid", nullptr},
                                           {"kind", p["kind"]},
                                           {"title", p["title"]},
                                           {"category", p["category"]},
                                           {"tags", p["tags"]},
                                           {"notes", p["notes"]},
                                           {"fields", p["fields"]}}));
  }
  return previews;
}

// A saved detail holds its fields as a list of key and value records, while a preview holds them
// as one object by key. A missing field gives a text that fails the comparison instead of
// throwing.
std::string detail_field(const ordered_json& detail, std::string_view key) {
  for (const auto& f : detail["fields"]) {
    if (f["key"] == key) return f["value"];
  }
  return "<absent>";
}

// Every search text of the pending changes, stored in the clear.
std::string search_texts(Host& host) {
  std::string all;
  // Nothing is synced in these tests, so the entries just saved are still pending; the limit of
  // 100 is far above what they save.
  host.with_store([&](store::Store& s) {
    auto changes = s.pending_changes(100);
    ASSERT_TRUE(changes.ok());
    for (const auto& c : *changes)
      all += c.search_text + "\n";
  });
  return all;
}

// Quotes inside cells are ordinary characters: no column shifts and the
// password stays a password. A row whose cells outnumber the header is
// refused whole, named in its preview, and nothing of it is saved.
TEST(PasteCommands, ImportedQuotesInsideCellsShiftNoColumn) {
  Host host;
  host.unlock();
  const std::string text =
      "标题,网址,用户名,密码,备注\n"
      "Mail Q-0001,https://mail.example.org,alice,Pw-mail-1,personal\n"
      "\"Bank, main Q-0002\",https://bank.example.org,bob,Pw-bank-2,\"two\nlines\"\n"
      "TV 5\" 屏幕 Q-0003,https://tv.example.org,o\"brien,Pw-stray-3,note\n"
      "Acme, Inc Q-0005,https://acme.example.org,carol,Pw-shift-5,n\n";
  std::vector<ordered_json> saved;
  const ordered_json previews = import_as_the_page_does(host, text, saved);
  ASSERT_EQ(previews.size(), 4u);
  EXPECT_EQ(previews[3]["error"],
            "第 6 行没有导入：格子比表头多，列对不上（多半是某一格里有没加引号的逗号）。"
            "改好这一行再识别一次。");
  EXPECT_EQ(previews.dump().find("Pw-shift-5"), std::string::npos);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(previews[i]["unplaced"], ordered_json::array()) << i;

  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[1]["title"], "Bank, main Q-0002");
  EXPECT_EQ(saved[1]["notes"], "two\nlines");
  const ordered_json& tv = saved[2];
  EXPECT_EQ(tv["title"], "TV 5\" 屏幕 Q-0003");
  EXPECT_EQ(detail_field(tv, "urls"), "https://tv.example.org");
  EXPECT_EQ(detail_field(tv, "username"), "o\"brien");
  EXPECT_EQ(detail_field(tv, "password"), "Pw-stray-3");
  EXPECT_EQ(tv["notes"], "note");

  const std::string search = search_texts(host);
  // Search text is lower-cased, so the words looked for must be too; a search for "Pw-" would miss
  // a password that got in.
  EXPECT_NE(search.find("tv 5\" 屏幕 q-0003"), std::string::npos) << search;
  EXPECT_NE(search.find("o\"brien"), std::string::npos) << search;
  EXPECT_EQ(search.find("pw-"), std::string::npos) << search;
  EXPECT_EQ(host.ok("list_entries", {{"keyword", "Pw-stray"}}).size(), 0u);
}

// A quote on line 5 never closes while later rows hold stray quotes: the
// preview names line 5, the three rows before it are previewed and saved, and
// no value of line 5 or after shows up anywhere.
TEST(PasteCommands, ImportedQuoteNeverClosedNamesItsLineAndKeepsTheRowsBefore) {
  Host host;
  host.unlock();
  std::string text = "标题,网址,用户名,密码,备注\n";
  for (int line = 2; line <= 11; ++line) {
    const std::string n = std::to_string(line);
    if (line == 5) {
      text += "\"Open quote Q-0004,https://open.example.org,dave,Pw-open-5,note\n";
    } else {
      text += "Item " + n + " 5\" Q,https://i" + n + ".example.org,user\"" + n + ",Pw-row-" + n +
              ",note " + n + "\n";
    }
  }
  std::vector<ordered_json> saved;
  const ordered_json previews = import_as_the_page_does(host, text, saved);
  ASSERT_EQ(previews.size(), 4u);
  EXPECT_EQ(
      previews[3]["error"],
      "第 5 行有一个引号没有配对，从它开始到末尾的内容都没有导入。把这个引号补上或删掉，再识别"
      "一次。");
  const std::string answer = previews.dump();
  for (int line = 5; line <= 11; ++line) {
    EXPECT_EQ(answer.find(line == 5 ? std::string("Pw-open-5") : "Pw-row-" + std::to_string(line)),
              std::string::npos)
        << line;
  }
  ASSERT_EQ(saved.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 2);
    EXPECT_EQ(saved[i]["title"], "Item " + n + " 5\" Q");
    EXPECT_EQ(detail_field(saved[i], "username"), "user\"" + n);
    EXPECT_EQ(detail_field(saved[i], "password"), "Pw-row-" + n);
    EXPECT_EQ(saved[i]["notes"], "note " + n);
  }
  EXPECT_EQ(search_texts(host).find("pw-"), std::string::npos);
}

// A password refused by a check stays in the sealed notes with its reason,
// said in the preview, and out of the search text.
TEST(PasteCommands, ImportedRefusedPasswordStaysOutOfTheSearchText) {
  Host host;
  host.unlock();
  std::vector<ordered_json> saved;
  // The password cell itself reads like a labelled user name line, which is why it is refused as a
  // password.
  const ordered_json previews =
      import_as_the_page_does(host, "标题,用户名,密码\nMail,bob,用户名: Pw-nested-1\n", saved);
  ASSERT_EQ(previews.size(), 1u);
  ASSERT_EQ(previews[0]["unplaced"].size(), 1u);
  // The unplaced line puts the column's name before the cell, so the text shows both labels.
  EXPECT_EQ(previews[0]["unplaced"][0]["line"], "密码: 用户名: Pw-nested-1");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_NE(saved[0]["notes"].get<std::string>().find("Pw-nested-1"), std::string::npos);
  const std::string search = search_texts(host);
  // Finding bob shows that the search text was really read, so the absence checked next means
  // something.
  EXPECT_NE(search.find("bob"), std::string::npos) << search;
  EXPECT_EQ(search.find("pw-nested"), std::string::npos) << search;
}

}  // namespace
}  // namespace tuq::commands
