/*
 * Holds the entry kinds and their field tables to literal expectations. Text becomes a kind by two
 * routes: a lenient parse that falls back to Login, and a strict from_key that returns an error.
 * Other tests start from a kind and look at its rows, first the table sizes and end keys, then
 * rules that hold across the tables, then chosen rows in full. The tests share no state, so they
 * can run in any order.
 */
#include "tuq/entry/entry_kind.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tuq::entry {
namespace {

TEST(EntryKind, ParseIsExactAndFallsBackToLogin) {
  struct Case {
    std::string_view text;
    EntryKind want;
  };
  // Matching is case-sensitive and trims nothing, so "Bank", "bank " and the empty string become
  // Login without an error. "OTHER" also becomes Login, not Other: the fallback is the first kind,
  // not the catch-all one.
  const Case cases[] = {
      {"bank", EntryKind::Bank},   {"Bank", EntryKind::Login}, {"bank ", EntryKind::Login},
      {" bank", EntryKind::Login}, {"", EntryKind::Login},     {"card", EntryKind::Login},
      {"cdkey", EntryKind::Cdkey}, {"api", EntryKind::Api},    {"OTHER", EntryKind::Login},
      {"other", EntryKind::Other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EntryKind::parse(c.text), c.want) << c.text;
  // Round trip through key(). Because unknown text yields Login, a kind whose key parse did not
  // recognise would come back as Login and fail here.
  for (EntryKind k : EntryKind::ALL)
    EXPECT_EQ(EntryKind::parse(k.key()), k) << k.key();
}

TEST(EntryKind, KeysByPositionAndListingOrder) {
  const std::vector<std::string_view> by_position = {
      "login", "bank",   "payment",  "server", "game",   "email", "website", "cdkey",
      "note",  "social", "identity", "wifi",   "wallet", "api",   "other"};
  // The enum value doubles as the position, so value 3 must give "server". Inserting a kind in the
  // middle shifts those after it and fails here.
  for (std::size_t i = 0; i < by_position.size(); ++i) {
    EXPECT_EQ(EntryKind(static_cast<EntryKind::Value>(i)).key(), by_position[i]);
  }
  // ALL has an order of its own, written here as enum positions: its fourth entry is 5 (email),
  // while server, position 3, comes twelfth.
  const std::vector<std::size_t> listing = {0, 1, 2, 5, 6, 9, 4, 10, 11, 12, 8, 3, 13, 7, 14};
  // Stops the test on a size mismatch, since the loop below indexes ALL up to listing.size().
  ASSERT_EQ(EntryKind::ALL.size(), listing.size());
  for (std::size_t i = 0; i < listing.size(); ++i) {
    EXPECT_EQ(EntryKind::ALL[i].position(), listing[i]) << i;
  }
}

TEST(EntryKind, JsonKeyIsStrict) {
  auto bank = EntryKind::from_key("bank");
  ASSERT_TRUE(bank.ok());
  EXPECT_EQ(*bank, EntryKind::Bank);
  // The text that parse turns into Login is an error here. The message quotes the input as given
  // and lists the keys in position order, not in the order of ALL.
  auto capital = EntryKind::from_key("Bank");
  ASSERT_FALSE(capital.ok());
  EXPECT_EQ(capital.error().message,
            "unknown variant `Bank`, expected one of `login`, `bank`, `payment`, `server`, `game`, "
            "`email`, `website`, `cdkey`, `note`, `social`, `identity`, `wifi`, `wallet`, `api`, "
            "`other`");
  EXPECT_EQ(EntryKind::parse("Bank"), EntryKind::Login);
  EXPECT_FALSE(EntryKind::from_key("").ok());
}

TEST(EntryKind, TableSizesAndEnds) {
  struct Case {
    EntryKind kind;
    std::size_t rows;
    std::string_view first;
    std::string_view last;
  };
  // Other is left out because its table is empty, and front() and back() on an empty range are
  // undefined. It gets its own check after the loop.
  const Case cases[] = {
      {EntryKind::Login, 4, "username", "totp_secret"},
      {EntryKind::Bank, 7, "bank_name", "phone"},
      {EntryKind::Payment, 6, "account", "real_name"},
      {EntryKind::Server, 10, "host", "console_url"},
      {EntryKind::Game, 12, "account", "ban_until"},
      {EntryKind::Email, 4, "address", "recovery_email"},
      {EntryKind::Website, 5, "url", "register_email"},
      {EntryKind::Cdkey, 7, "key", "expires_at"},
      {EntryKind::Note, 1, "body", "body"},
      {EntryKind::Social, 7, "account", "recovery_codes"},
      {EntryKind::Identity, 9, "document_type", "address"},
      {EntryKind::Wifi, 7, "password", "broadband_password"},
      {EntryKind::Wallet, 7, "wallet_type", "exchange_account"},
      {EntryKind::Api, 7, "access_key_id", "expires_at"},
  };
  for (const Case& c : cases) {
    const auto rows = c.kind.fields();
    // Must be an ASSERT: a table that came back empty has to end the test before front() is
    // called.
    ASSERT_EQ(rows.size(), c.rows) << c.kind.key();
    EXPECT_EQ(rows.front().key, c.first) << c.kind.key();
    EXPECT_EQ(rows.back().key, c.last) << c.kind.key();
  }
  EXPECT_TRUE(EntryKind(EntryKind::Other).fields().empty());
}

TEST(EntryKind, TableInvariants) {
  // Counted across all kinds, unlike the key set below, which starts afresh for each kind. A key
  // may therefore recur between kinds, as "account" does in Payment and Game, but not within one.
  int bool_rows = 0;
  for (EntryKind k : EntryKind::ALL) {
    std::set<std::string_view> keys;
    for (const FieldDef& def : k.fields()) {
      EXPECT_TRUE(keys.insert(def.key).second) << k.key() << "." << def.key;
      EXPECT_FALSE(def.label.empty());
      // The rule runs one way only. A row of another type may also be unsearchable, such as the
      // Text row "ban_status" of Game.
      if (def.ty == FieldType::Secret || def.ty == FieldType::Bool) {
        EXPECT_FALSE(def.searchable) << k.key() << "." << def.key;
      }
      if (def.ty == FieldType::Bool) {
        ++bool_rows;
        EXPECT_EQ(k, EntryKind::Cdkey);
        EXPECT_EQ(def.key, "redeemed");
      }
      // Compares addresses, not contents: field_def must point into the same storage that fields()
      // exposes, so returning rows from a copy would fail.
      EXPECT_EQ(k.field_def(def.key), &def);
    }
  }
  EXPECT_EQ(bool_rows, 1);
  // A missing key gives a null pointer, and lookup is case-sensitive. Login has the row "urls" but
  // no "url", although "url" is among its title candidates.
  EXPECT_EQ(EntryKind(EntryKind::Login).field_def("url"), nullptr);
  EXPECT_EQ(EntryKind(EntryKind::Login).field_def("Password"), nullptr);
}

// Rows whose labels or types are easy to get wrong.
TEST(EntryKind, SelectedRowsExactly) {
  struct Case {
    EntryKind kind;
    std::size_t index;
    std::string_view key, label;
    FieldType ty;
    bool searchable;
  };
  const Case cases[] = {
      {EntryKind::Login, 3, "totp_secret", "TOTP 密钥", FieldType::Secret, false},
      {EntryKind::Login, 2, "urls", "网址", FieldType::Multiline, true},
      {EntryKind::Bank, 6, "phone", "预留手机号", FieldType::Secret, false},
      {EntryKind::Payment, 0, "account", "账号 / 手机号", FieldType::Text, true},
      {EntryKind::Server, 6, "private_key", "私钥", FieldType::Multiline, false},
      {EntryKind::Game, 7, "bind_info", "绑定信息（密保等）", FieldType::Multiline, false},
      {EntryKind::Game, 8, "ban_status", "封禁状态", FieldType::Text, false},
      {EntryKind::Email, 1, "password", "密码 / 授权码", FieldType::Secret, false},
      {EntryKind::Cdkey, 3, "redeemed", "是否已兑换", FieldType::Bool, false},
      {EntryKind::Identity, 8, "address", "证件地址", FieldType::Text, false},
      {EntryKind::Wifi, 0, "password", "Wi-Fi 密码", FieldType::Secret, false},
      {EntryKind::Wallet, 4, "private_key", "私钥", FieldType::Secret, false},
      {EntryKind::Api, 1, "secret_access_key", "Secret Access Key", FieldType::Secret, false},
  };
  for (const Case& c : cases) {
    // The index is used without a bounds check, so it must stay below the kind's row count, as 8
    // does for the nine rows of Identity.
    const FieldDef& def = c.kind.fields()[c.index];
    EXPECT_EQ(def.key, c.key);
    EXPECT_EQ(def.label, c.label) << c.key;
    EXPECT_EQ(def.ty, c.ty) << c.key;
    EXPECT_EQ(def.searchable, c.searchable) << c.key;
  }
}

TEST(EntryKind, TitleCandidates) {
  using V = std::vector<std::string_view>;
  struct Case {
    EntryKind kind;
    V want;
  };
  // Order matters in these lists, and a candidate need not be a row of the kind: "url" is listed
  // for Login, which has no such row.
  const Case cases[] = {
      {EntryKind::Login, {"url", "urls", "username"}},
      {EntryKind::Bank, {"bank_name", "account_name"}},
      {EntryKind::Payment, {"account", "real_name"}},
      {EntryKind::Server, {"host", "console_url"}},
      {EntryKind::Game, {"account"}},
      {EntryKind::Email, {"address"}},
      {EntryKind::Website, {"url", "urls", "username"}},
      {EntryKind::Cdkey, {"product", "platform"}},
      {EntryKind::Note, {"body"}},
      {EntryKind::Social, {"account", "nickname", "uid"}},
      {EntryKind::Identity, {"name", "document_type"}},
      {EntryKind::Wifi, {"router_address", "admin_username"}},
      {EntryKind::Wallet, {"address", "network"}},
      {EntryKind::Api, {"endpoint", "environment"}},
      {EntryKind::Other, {}},
  };
  for (const Case& c : cases) {
    const auto got = c.kind.title_candidates();
    EXPECT_EQ(V(got.begin(), got.end()), c.want) << c.kind.key();
  }
}

TEST(EntryKind, FieldTypeKeys) {
  EXPECT_EQ(field_type_key(FieldType::Text), "text");
  EXPECT_EQ(field_type_key(FieldType::Secret), "secret");
  EXPECT_EQ(field_type_key(FieldType::Multiline), "multiline");
  EXPECT_EQ(field_type_key(FieldType::Bool), "bool");
}

}  // namespace
}  // namespace tuq::entry
