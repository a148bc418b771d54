/*
 * Follows an entry's payload through its life: fields are set and typed by the kind's table, old
 * passwords move into a history, normalize cleans the record and finds a title, and the record is
 * searched, written as JSON, read back and wiped. Much of it turns on whether a value counts as
 * secret, which is decided partly by the kind's table and partly by the type the value was stored
 * with. Secrets must stay out of titles and search text, yet must not be lost when a value is
 * replaced or one of two copies is dropped. Paste and import appear only as sources of notes that
 * repeat a secret.
 */
#include "tuq/entry/payload.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tuq/entry/paste.hpp"

namespace tuq::entry {
namespace {

using crypto::CryptoError;

// The fixed uuid lets two entries built separately compare equal as wholes, and the JSON tests
// rely on its exact text.
EntryPayload entry(EntryKind kind, std::string title = "") {
  EntryPayload p;
  p.uuid = "u-1";
  p.kind = kind;
  p.title = std::move(title);
  return p;
}

TEST(ParseBool, YesWordsOnly) {
  struct Case {
    std::string_view text;
    bool want;
  };
  // The whole text must be one of the yes words after trimming, U+3000 included, and lower-casing,
  // so "yes!" and "truely" fail. There is no third answer: an unknown word such as "2" reads as
  // false.
  const Case cases[] = {
      {"  YES ", true},  {"True", true},
      {"1", true},       {"OK", true},
      {"y", true},       {"是", true},
      {"有", true},      {"已兑换", true},
      {"已使用", true},  {"\u3000已绑定\t", true},
      {"no", false},     {"0", false},
      {"没有", false},   {"未绑定", false},
      {"", false},       {"   ", false},
      {"yes!", false},   {"2", false},
      {"truely", false}, {"否", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(record::parse_bool(c.text), c.want) << c.text;
}

TEST(EntryPayloadSetField, TypesValuesByTheKindTable) {
  struct Case {
    EntryKind kind;
    std::string_view key, value;
    FieldValue want;
  };
  // The row for this kind and exact key decides the type. "redeemed" is a boolean for Cdkey but
  // plain text for Login, which has no such row, and "Password" with a capital letter misses the
  // password row. A blank secret or text becomes the empty value, but other values keep their
  // outer spaces until normalize trims them.
  const Case cases[] = {
      {EntryKind::Login, "password", "  pw  ", FieldValue::secret("  pw  ")},
      {EntryKind::Login, "password", "   ", FieldValue::empty()},
      {EntryKind::Login, "username", "\t", FieldValue::empty()},
      {EntryKind::Login, "urls", "a\nb", FieldValue::text("a\nb")},
      {EntryKind::Login, "username", " me ", FieldValue::text(" me ")},
      {EntryKind::Cdkey, "redeemed", "已使用", FieldValue::boolean(true)},
      {EntryKind::Cdkey, "redeemed", "否", FieldValue::boolean(false)},
      {EntryKind::Cdkey, "redeemed", "maybe", FieldValue::boolean(false)},
      {EntryKind::Login, "redeemed", "yes", FieldValue::text("yes")},
      {EntryKind::Login, "Password", "x", FieldValue::text("x")},
      {EntryKind::Other, "password", "x", FieldValue::text("x")},
  };
  for (const Case& c : cases) {
    EntryPayload p = entry(c.kind);
    // Writing twice shows that the second value replaces the first, and that a blank one leaves
    // the key present with an empty value instead of removing it.
    p.set_field(c.kind, c.key, "earlier");
    p.set_field(c.kind, c.key, c.value);
    ASSERT_EQ(p.fields.size(), 1u);
    EXPECT_TRUE(p.fields.at(std::string(c.key)) == c.want) << c.key << "=" << c.value;
  }
}

TEST(EntryPayloadSetField, AccessorsSkipBlankValues) {
  EntryPayload p = entry(EntryKind::Cdkey);
  p.set_field(EntryKind::Cdkey, "key", " K ");
  p.set_field(EntryKind::Cdkey, "product", "");
  p.set_field(EntryKind::Cdkey, "redeemed", "否");
  // Inserted directly because set_field would have turned the spaces into the empty value; blank
  // text must be skipped in this form too.
  p.fields.insert_or_assign("blank", FieldValue::text("  "));
  p.fields.insert_or_assign("on", FieldValue::boolean(true));

  // text() hands out a secret's plain text as well, so a caller that must not show secrets has to
  // look at the type.
  EXPECT_EQ(p.text("key"), " K ");
  EXPECT_EQ(p.secret("key"), " K ");
  EXPECT_TRUE(p.field("key") == FieldValue::secret(" K "));
  // The three keys stand for three ways of having no value: stored as empty, stored as blank text
  // and not stored.
  for (std::string_view k : {"product", "blank", "absent"}) {
    EXPECT_FALSE(p.field(k).has_value()) << k;
    EXPECT_FALSE(p.text(k).has_value()) << k;
    EXPECT_FALSE(p.secret(k).has_value()) << k;
  }
  // A false boolean is a real answer and not a blank one, so it has a text form. It is still no
  // secret, and bool_field gives false for a value of another type.
  EXPECT_EQ(p.text("redeemed"), "false");
  EXPECT_FALSE(p.secret("redeemed").has_value());
  EXPECT_FALSE(p.bool_field("redeemed"));
  EXPECT_TRUE(p.bool_field("on"));
  EXPECT_FALSE(p.bool_field("key"));
}

TEST(FieldValue, TextFormAndBlankness) {
  EXPECT_EQ(FieldValue::text("a").as_text(), "a");
  EXPECT_EQ(FieldValue::secret("s").as_text(), "s");
  EXPECT_EQ(FieldValue::boolean(true).as_text(), "true");
  EXPECT_EQ(FieldValue::boolean(false).as_text(), "false");
  EXPECT_EQ(FieldValue::empty().as_text(), "");
  EXPECT_TRUE(FieldValue::empty().is_empty());
  EXPECT_TRUE(FieldValue::secret(" \n").is_empty());
  EXPECT_FALSE(FieldValue::boolean(false).is_empty());
  EXPECT_FALSE(FieldValue::text("x").is_empty());
  // The type is part of equality, so tests that compare whole values also check how a value is
  // stored.
  EXPECT_FALSE(FieldValue::text("x") == FieldValue::secret("x"));
}

TEST(EntryPayloadHistory, RecordsOnlyPasswordLikeSecretRows) {
  struct Case {
    const char* name;
    EntryKind kind;
    std::string key;
    std::optional<FieldValue> before;
    std::string value;
    bool records;
  };
  // A value is recorded when the kind's table has a secret row for the key, the key is
  // password-like (password, pin, passphrase and the longer names ending in password) and the old
  // value is neither blank nor exactly equal to the new one. The row decides and not the stored
  // type, so a password held as text is recorded too, while "old_password", which Login does not
  // list, is not.
  const Case cases[] = {
      {"change", EntryKind::Login, "password", FieldValue::secret("old"), "new", true},
      {"same", EntryKind::Login, "password", FieldValue::secret("old"), "old", false},
      {"cleared", EntryKind::Login, "password", FieldValue::secret("old"), "", true},
      {"case differs", EntryKind::Login, "password", FieldValue::secret("Pw"), "pw", true},
      {"spaces differ", EntryKind::Login, "password", FieldValue::secret("pw"), " pw", true},
      {"held as text", EntryKind::Login, "password", FieldValue::text("old"), "new", true},
      {"nothing before", EntryKind::Login, "password", std::nullopt, "new", false},
      {"blank before", EntryKind::Login, "password", FieldValue::secret("  "), "new", false},
      {"pin", EntryKind::Bank, "pin", FieldValue::secret("1234"), "4321", true},
      {"passphrase", EntryKind::Server, "passphrase", FieldValue::secret("a"), "b", true},
      {"payment_password", EntryKind::Payment, "payment_password", FieldValue::secret("a"), "b",
       true},
      {"admin_password", EntryKind::Wifi, "admin_password", FieldValue::secret("a"), "b", true},
      {"keystore_password", EntryKind::Wallet, "keystore_password", FieldValue::secret("a"), "b",
       true},
      {"secret, not password-like", EntryKind::Website, "otp", FieldValue::secret("a"), "b", false},
      {"bank card", EntryKind::Bank, "card_no", FieldValue::secret("a"), "b", false},
      {"text row", EntryKind::Login, "username", FieldValue::text("a"), "b", false},
      {"no row", EntryKind::Other, "password", FieldValue::text("a"), "b", false},
      {"not in table", EntryKind::Login, "old_password", FieldValue::text("a"), "b", false},
  };
  for (const Case& c : cases) {
    EntryPayload p = entry(c.kind);
    // An older record is already there, so the checks below can tell that the new one goes in
    // front of it and that nothing is removed.
    p.password_history.push_back({"password", "older", 1});
    if (c.before) p.fields.insert_or_assign(c.key, *c.before);
    p.set_field_with_history(c.kind, c.key, c.value, 77);
    if (c.records) {
      ASSERT_EQ(p.password_history.size(), 2u) << c.name;
      // The record holds the value that was replaced, together with the time of the change.
      EXPECT_EQ(p.password_history[0], (PasswordHistoryEntry{c.key, c.before->str(), 77}))
          << c.name;
    } else {
      EXPECT_EQ(p.password_history.size(), 1u) << c.name;
    }
    // The field is set in every case.
    EntryPayload plain = entry(c.kind);
    // Plain set_field on a fresh entry serves as the reference: keeping a history must not alter
    // how the new value is stored.
    plain.set_field(c.kind, c.key, c.value);
    EXPECT_TRUE(p.fields.at(c.key) == plain.fields.at(c.key)) << c.name;
  }
}

TEST(EntryPayloadHistory, NewestFirstWithoutLimit) {
  EntryPayload p = entry(EntryKind::Login);
  // There is nothing to record for the first value. Each later time belongs to the replacement:
  // "p0", set at 10, is recorded with 11, when "p1" took its place. The repeated "p3" at 99
  // changes nothing, which leaves three records.
  p.set_field_with_history(EntryKind::Login, "password", "p0", 10);
  for (int i = 1; i <= 3; ++i) {
    p.set_field_with_history(EntryKind::Login, "password", "p" + std::to_string(i), 10 + i);
  }
  p.set_field_with_history(EntryKind::Login, "password", "p3", 99);
  ASSERT_EQ(p.password_history.size(), 3u);
  EXPECT_EQ(p.password_history[0], (PasswordHistoryEntry{"password", "p2", 13}));
  EXPECT_EQ(p.password_history[1], (PasswordHistoryEntry{"password", "p1", 12}));
  EXPECT_EQ(p.password_history[2], (PasswordHistoryEntry{"password", "p0", 11}));
}

// Dropping one copy of an entry for the other loses no password: what the
// dropped copy held and the kept one does not moves into the kept history.
TEST(EntryPayloadHistory, KeepsWhatTheDiscardedCopyWouldLose) {
  using H = PasswordHistoryEntry;
  struct Case {
    const char* name;
    EntryKind kind;
    std::map<std::string, FieldValue> kept_fields;
    std::vector<H> kept_history;
    EntryKind discarded_kind;
    std::map<std::string, FieldValue> discarded_fields;
    std::vector<H> discarded_history;
    // When this equals kept_history, the call is also expected to return false.
    std::vector<H> expected;  // the kept history afterwards
  };
  const auto pw = [](const char* v) { return FieldValue::secret(v); };
  // In the first case "theirs" is the discarded copy's current password and gets the time of the
  // call, 1000, while "older-theirs" keeps its own 300. "old" is already known under the same key,
  // so its copy with time 100 is not added: records match by key and value, not by time. The
  // result is ordered newest first, and equal times come in key order, as with card_no and pin.
  // Unlike set_field_with_history, this watches secrets that are not password-like.
  const Case cases[] = {
      {"rotated on both sides",
       EntryKind::Login,
       {{"password", pw("mine")}},
       {{"password", "old", 200}},
       EntryKind::Login,
       {{"password", pw("theirs")}, {"username", FieldValue::text("bob")}},
       {{"password", "older-theirs", 300}, {"password", "old", 100}},
       {{"password", "theirs", 1000}, {"password", "older-theirs", 300}, {"password", "old", 200}}},
      {"equal passwords, equal history",
       EntryKind::Login,
       {{"password", pw("same")}},
       {{"password", "old", 200}},
       EntryKind::Login,
       {{"password", pw("same")}},
       {{"password", "old", 200}},
       {{"password", "old", 200}}},
      {"the kept copy has no password",
       EntryKind::Login,
       {},
       {},
       EntryKind::Login,
       {{"password", pw("theirs")}},
       {},
       {{"password", "theirs", 1000}}},
      {"held as text under a secret row",
       EntryKind::Login,
       {{"password", pw("mine")}},
       {},
       EntryKind::Login,
       {{"password", FieldValue::text("theirs")}},
       {},
       {{"password", "theirs", 1000}}},
      {"blank and cleared values",
       EntryKind::Login,
       {{"password", pw("mine")}},
       {},
       EntryKind::Login,
       {{"password", pw("  ")}},
       {},
       {}},
      {"already in the kept history",
       EntryKind::Login,
       {{"password", pw("mine")}},
       {{"password", "theirs", 50}},
       EntryKind::Login,
       {{"password", pw("theirs")}},
       {},
       {{"password", "theirs", 50}}},
      {"every secret row, under its own key; rows that are not secret are not watched",
       EntryKind::Bank,
       {{"pin", pw("1111")}, {"card_no", pw("1")}},
       {},
       EntryKind::Bank,
       {{"pin", pw("2222")}, {"card_no", pw("2")}, {"remark_password", FieldValue::text("x")}},
       {},
       {{"card_no", "2", 1000}, {"pin", "2222", 1000}}},
      {"a row of the discarded copy's kind",
       EntryKind::Other,
       {},
       {},
       EntryKind::Wifi,
       {{"admin_password", pw("admin")}},
       {},
       {{"admin_password", "admin", 1000}}},
      {"a secret left from a kind both copies have left",
       EntryKind::Login,
       {{"password", pw("same")}},
       {},
       EntryKind::Login,
       {{"password", pw("same")}, {"transaction_password", pw("tp")}},
       {},
       {{"transaction_password", "tp", 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryPayload kept = entry(c.kind);
    kept.fields = c.kept_fields;
    kept.password_history = c.kept_history;
    EntryPayload discarded = entry(c.discarded_kind);
    discarded.fields = c.discarded_fields;
    discarded.password_history = c.discarded_history;
    // The snapshot is taken before the call, since the call changes the kept entry in place.
    const EntryPayload before = kept;
    // The result says whether the history changed, so a caller can tell when there is nothing new
    // to save.
    EXPECT_EQ(kept.keep_history_of(discarded, 1000), c.expected != c.kept_history);
    EXPECT_EQ(kept.password_history, c.expected);
    // With the old history put back, one comparison of whole entries shows that no other member
    // was touched.
    kept.password_history = before.password_history;
    EXPECT_EQ(kept, before);  // nothing but the history changes
  }
}

// A copy's passwords against another's: an old copy drops one, a copy made
// from the other keeps them all and may add one, wherever it keeps them.
TEST(EntryPayloadLineage, ComparesPasswordsCurrentOrInTheHistory) {
  const auto pw = [](const char* v) { return FieldValue::secret(v); };
  // The held members describe the copy compared against, and the plain ones the copy being judged;
  // expected is the verdict on the second.
  struct Case {
    const char* name;
    std::map<std::string, FieldValue> held_fields;
    std::vector<PasswordHistoryEntry> held_history;
    std::map<std::string, FieldValue> fields;
    std::vector<PasswordHistoryEntry> history;
    PasswordLineage expected;
  };
  // Passwords are matched by value, whatever key holds them and whether current or in the history.
  // A held password, or a held history value of any secret, that the other copy lacks gives Drops,
  // and this outranks a new password. Adds needs a new password and no other secret lost: with
  // "t1" gone, the new "p2" gives only Keeps. Another secret that merely differs, with no new
  // password, also gives Keeps.
  const Case cases[] = {
      {"the same password",
       {{"password", pw("p1")}},
       {},
       {{"password", pw("p1")}},
       {},
       PasswordLineage::Keeps},
      {"changed, the old one in the history",
       {{"password", pw("p1")}},
       {},
       {{"password", pw("p2")}},
       {{"password", "p1", 5}},
       PasswordLineage::Adds},
      {"an old copy: the current one missing",
       {{"password", pw("p2")}},
       {{"password", "p1", 5}},
       {{"password", pw("p1")}},
       {},
       PasswordLineage::Drops},
      {"a history value missing",
       {{"password", pw("p2")}},
       {{"password", "p1", 5}},
       {{"password", pw("p2")}},
       {},
       PasswordLineage::Drops},
      {"kept under another key",
       {{"password", pw("p1")}},
       {},
       {{"pin", pw("p1")}},
       {},
       PasswordLineage::Keeps},
      {"other secrets do not count",
       {{"totp_secret", pw("t1")}},
       {},
       {{"totp_secret", pw("t2")}},
       {},
       PasswordLineage::Keeps},
      {"a password added, another secret kept in the history",
       {{"password", pw("p1")}, {"totp_secret", pw("t1")}},
       {},
       {{"password", pw("p2")}, {"totp_secret", pw("t2")}},
       {{"password", "p1", 5}, {"totp_secret", "t1", 5}},
       PasswordLineage::Adds},
      {"a password added, another secret missing",
       {{"password", pw("p1")}, {"totp_secret", pw("t1")}},
       {},
       {{"password", pw("p2")}},
       {{"password", "p1", 5}},
       PasswordLineage::Keeps},
      {"another secret's history value missing",
       {{"password", pw("p1")}},
       {{"totp_secret", "t1", 4}},
       {{"password", pw("p2")}},
       {{"password", "p1", 5}},
       PasswordLineage::Drops},
      {"another secret's history value kept as its current one",
       {{"password", pw("p1")}},
       {{"totp_secret", "t1", 4}},
       {{"password", pw("p1")}, {"totp_secret", pw("t1")}},
       {},
       PasswordLineage::Keeps},
      // A row neither copy's kind lists was left by an earlier kind (a
      // change of kind keeps the fields): held as a secret, it is one.
      {"a password left from an earlier kind missing",
       {{"password", pw("p1")}, {"payment_password", pw("s3")}},
       {{"payment_password", "s2", 5}},
       {{"password", pw("p1")}, {"payment_password", pw("s2")}},
       {},
       PasswordLineage::Drops},
      {"a password left from an earlier kind added",
       {{"password", pw("p1")}, {"payment_password", pw("s2")}},
       {},
       {{"password", pw("p1")}, {"payment_password", pw("s3")}},
       {{"payment_password", "s2", 5}},
       PasswordLineage::Adds},
      {"text left from an earlier kind does not count",
       {{"password", pw("p1")}, {"payment_password", FieldValue::text("x")}},
       {},
       {{"password", pw("p1")}},
       {},
       PasswordLineage::Keeps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryPayload held = entry(EntryKind::Login);
    held.fields = c.held_fields;
    held.password_history = c.held_history;
    EntryPayload server = entry(EntryKind::Login);
    server.fields = c.fields;
    server.password_history = c.history;
    // The direction matters: the entry the method is called on is judged against its argument.
    // Swapped, the case with "p2" now and "p1" in the history would turn from Adds into Drops.
    EXPECT_EQ(server.password_lineage_from(held), c.expected);
  }
}

TEST(EntryPayloadNormalize, CleansFieldsAndTags) {
  EntryPayload p = entry(EntryKind::Login, "  名字 \u3000");
  p.notes = "\n notes \n";
  // After trimming and dropping blanks, "b" is left twice and is reduced to one. The order is by
  // bytes, so "B" comes before "a", and tags that differ only in case stay separate.
  p.tags = {" b", "a", "", "b ", "  ", "B"};
  p.set_field(EntryKind::Login, "password", "  pw  ");
  p.set_field(EntryKind::Login, "totp_secret", "   ");
  // Goes past set_field, which would already have stored an empty value; normalize must remove
  // blank text as well as empty values.
  p.fields.insert_or_assign("blank_text", FieldValue::text(" \t "));
  p.fields.insert_or_assign("flag", FieldValue::boolean(false));
  p.category = "  kept  ";
  p.favorite = true;
  ASSERT_TRUE(p.normalize().ok());
  EXPECT_EQ(p.title, "名字");
  EXPECT_EQ(p.notes, "notes");
  EXPECT_EQ(p.tags, (std::vector<std::string>{"B", "a", "b"}));
  // Only the password and the flag are left. A boolean is never blank, so false survives the
  // clean-up.
  EXPECT_EQ(p.fields.size(), 2u);
  EXPECT_TRUE(p.fields.at("password") == FieldValue::secret("pw"));
  EXPECT_TRUE(p.fields.at("flag") == FieldValue::boolean(false));
  // Trimming stops short of the category, which comes through with its spaces.
  EXPECT_EQ(p.category, "  kept  ");
  EXPECT_TRUE(p.favorite);
}

TEST(EntryPayloadNormalize, FindsATitle) {
  struct Case {
    const char* name;
    EntryKind kind;
    std::vector<std::pair<std::string, FieldValue>> fields;
    std::string want;
  };
  // The kind's candidate fields are tried in a fixed order, and the first usable one gives its
  // first line, trimmed. If none is usable, the remaining fields are searched in key order: for
  // Other, "a" is found before "b" although it was inserted later. Values that are secret by their
  // row or by their stored type are passed over in both rounds.
  const Case cases[] = {
      {"first line of urls",
       EntryKind::Login,
       {{"urls", FieldValue::text("  https://a.example \r\nhttps://b.example")},
        {"username", FieldValue::text("me")}},
       "https://a.example"},
      {"url before urls",
       EntryKind::Login,
       {{"urls", FieldValue::text("https://b")}, {"url", FieldValue::text("https://a")}},
       "https://a"},
      {"blank candidate skipped",
       EntryKind::Login,
       {{"urls", FieldValue::text("  ")}, {"username", FieldValue::text("me")}},
       "me"},
      {"candidate typed secret elsewhere",
       EntryKind::Bank,
       {{"account_name", FieldValue::text("张三")}, {"card_no", FieldValue::secret("6222")}},
       "张三"},
      {"fallback skips secret rows",
       EntryKind::Login,
       {{"password", FieldValue::secret("pw")}, {"x", FieldValue::text("hello\nworld")}},
       "hello"},
      {"fallback takes a bool",
       EntryKind::Cdkey,
       {{"key", FieldValue::secret("K")}, {"redeemed", FieldValue::boolean(true)}},
       "true"},
      {"other in key order",
       EntryKind::Other,
       {{"b", FieldValue::text("one")}, {"a", FieldValue::text("first\nsecond")}},
       "first"},
      // A value stored as a secret never becomes the title (which goes into
      // the search text, stored in the clear), whatever the kind's table says.
      {"other skips a stored secret",
       EntryKind::Other,
       {{"password", FieldValue::secret("pw")}, {"site", FieldValue::text("example")}},
       "example"},
      {"candidate stored as a secret",
       EntryKind::Payment,
       {{"account", FieldValue::secret("13800000000")}, {"real_name", FieldValue::text("张三")}},
       "张三"},
      {"fallback skips a stored secret outside the table",
       EntryKind::Payment,
       {{"card_no", FieldValue::secret("6222")}, {"zz", FieldValue::text("wallet")}},
       "wallet"},
      {"note body", EntryKind::Note, {{"body", FieldValue::text("\r\n line\r\nmore")}}, "line"},
  };
  for (const Case& c : cases) {
    // A title of only spaces counts as missing, so the search for a name does start.
    EntryPayload p = entry(c.kind, "   ");
    // Direct insertion fixes the stored type, which set_field would choose from the table. The
    // cases with a secret under a text row depend on this.
    for (const auto& [k, v] : c.fields)
      p.fields.insert_or_assign(k, v);
    auto r = p.normalize();
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(p.title, c.want) << c.name;
  }
}

TEST(EntryPayloadNormalize, FailsWithoutAnyName) {
  EntryPayload p = entry(EntryKind::Bank, " ");
  // A card number would be the only possible name here, and being a secret it must not become one,
  // so normalize fails rather than reveal it in the title.
  p.set_field(EntryKind::Bank, "card_no", " 6222 0000 ");
  p.set_field(EntryKind::Bank, "branch", "  ");
  p.tags = {" x "};
  auto r = p.normalize();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "条目载荷无法解析：标题为空，而且没有任何可以当作名字的字段");
  EXPECT_EQ(r.error().kind(), CryptoError::Kind::Payload);
  // The clean-up has happened all the same.
  EXPECT_EQ(p.title, "");
  EXPECT_EQ(p.fields.size(), 1u);
  EXPECT_TRUE(p.fields.at("card_no") == FieldValue::secret("6222 0000"));
  EXPECT_EQ(p.tags, (std::vector<std::string>{"x"}));
  EXPECT_FALSE(entry(EntryKind::Other).normalize().ok());
  // An entry that holds nothing but a secret fails in the same way, even though its kind has no
  // row that marks the key as secret.
  EntryPayload secret_only = entry(EntryKind::Other);
  secret_only.fields.insert_or_assign("password", FieldValue::secret("pw"));
  EXPECT_FALSE(secret_only.normalize().ok());
  EXPECT_EQ(secret_only.title, "");
}

TEST(EntryPayloadSearch, PartsInOrderLowerCasedWithoutSecrets) {
  EntryPayload p = entry(EntryKind::Login, "Mail");
  p.notes = "Personal";
  p.tags = {"Work"};
  p.set_field(EntryKind::Login, "username", "Me");
  p.set_field(EntryKind::Login, "password", "SecretPw");
  // The parts are title, notes, tags, category and then the fields, joined by line breaks with
  // blank ones left out. The password set above is absent from the result.
  EXPECT_EQ(p.search_blob(), "mail\npersonal\nwork\nme");

  // A lone capital sigma lower-cases to the ordinary form; the final form appears only at the end
  // of a word.
  EntryPayload q = entry(EntryKind::Payment, "ÄÖ Σ");
  q.notes = "  ";
  q.tags = {"T1", " ", "T2"};
  q.category = "Cat";
  // Table order, not key order: account, phone, email, real_name.
  q.set_field(EntryKind::Payment, "real_name", "Zed");
  // Field values enter the search text untrimmed, so the spaces around this address are expected
  // in the result.
  q.set_field(EntryKind::Payment, "email", " A@B ");
  q.set_field(EntryKind::Payment, "account", "Acc");
  q.set_field(EntryKind::Payment, "payment_password", "pp");
  q.fields.insert_or_assign("phone", FieldValue::text(" "));
  q.fields.insert_or_assign("unlisted", FieldValue::text("nope"));
  // Replaces the "Zed" set earlier, so the last part shows a boolean appearing in its text form.
  q.fields.insert_or_assign("real_name", FieldValue::boolean(false));  // its text form
  EXPECT_EQ(q.search_blob(), "äö σ\nt1\nt2\ncat\nacc\n a@b \nfalse");

  // Without a table there are no searchable rows, so the field is left out although it is plain
  // text.
  EntryPayload other = entry(EntryKind::Other, "T");
  other.set_field(EntryKind::Other, "anything", "visible?");
  EXPECT_EQ(other.search_blob(), "t");
  EXPECT_EQ(entry(EntryKind::Login).search_blob(), "");
}

TEST(EntryPayloadSearch, SecretValueUnderSearchableKeyStaysOut) {
  // A bank phone is a secret; after the entry turns into a payment entry,
  // where phone is searchable, the stored secret must still not leak.
  EntryPayload p = entry(EntryKind::Bank, "Card");
  p.set_field(EntryKind::Bank, "phone", "13800000000");
  // Only the kind changes. The phone keeps the secret type it was given under Bank, and that
  // stored type is what keeps it out.
  p.kind = EntryKind::Payment;
  EXPECT_EQ(p.search_blob(), "card");
}

// Paste and import keep a repeated value in the notes, sealed with the entry;
// the search text, stored in the clear, must not carry a repeated secret.
TEST(EntryPayloadSearch, RepeatedSecretLinesStayOutOfTheSearchText) {
  auto pasted = paste::parse(EntryKind::Login, "u-1",
                             "用户名: me\n用户名: you\n密码: first-pass\n密码: Second-Pass\n"
                             "pwd: Third-Pass\n- 口令 = Fourth-Pass");
  ASSERT_TRUE(pasted.ok());
  // parse derives the title from the first username, which is why "me" appears at both ends of the
  // search text below: once as the title and once as the field.
  const EntryPayload& p = pasted->payload;
  // A repeated line is written back with a colon whatever separator it had, so "- 口令 =
  // Fourth-Pass" now has ":" but still its list mark. The filter has to see through both the mark
  // and the synonym to find the password field.
  EXPECT_EQ(p.notes,
            "用户名: you（这一格已经填过了）\n密码: Second-Pass（这一格已经填过了）\n"
            "pwd: Third-Pass（这一格已经填过了）\n- 口令 : Fourth-Pass（这一格已经填过了）");
  EXPECT_EQ(p.search_blob(), "me\n用户名: you（这一格已经填过了）\nme");

  // The first line names the columns and each further line is one entry. The second 密码 column is
  // treated like a repeated line and lands in the notes after the text of the 备注 column.
  auto imported = paste::parse_many(
      EntryKind::Login, "网址\t密码\t密码\t备注\na.example\tfirst-pass\tSecond-Pass\tok");
  ASSERT_TRUE(imported.ok());
  ASSERT_EQ(imported->size(), 1u);
  const EntryPayload& row = imported->front().payload;
  EXPECT_EQ(row.notes, "ok\n密码: Second-Pass（这一格已经填过了）");
  EXPECT_EQ(row.search_blob(), "a.example\nok\na.example");

  // Only the exact form under a label of a secret field, and only in the
  // search text: a note that merely mentions the password stays searchable.
  EntryPayload q = entry(EntryKind::Login, "T");
  // The first line has a secret's label but not the ending that marks a repeat, and the second has
  // the ending but no secret's label. The third has both and is the only one removed; the line
  // break before it stays.
  q.notes = "密码: 在抽屉里\n备注: x（这一格已经填过了）\n密码: y（这一格已经填过了）\n";
  EXPECT_EQ(q.search_blob(), "t\n密码: 在抽屉里\n备注: x（这一格已经填过了）\n");
  q.kind = EntryKind::Other;  // no field of its table is a secret
  EXPECT_EQ(q.search_blob(),
            "t\n密码: 在抽屉里\n备注: x（这一格已经填过了）\n密码: y（这一格已经填过了）\n");
}

// Takes a raw range instead of a string because the bytes between a string's size and its capacity
// have to be checked too.
bool all_zero(const char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

TEST(EntryPayloadZeroize, OverwritesEverySecretText) {
  // Long enough not to fit inside the string object itself in the usual standard libraries, so the
  // text sits in a separate buffer whose address can be compared later.
  const std::string long_secret(64, 's');
  EntryPayload p = entry(EntryKind::Cdkey, std::string(40, 't'));
  p.category = "cat";
  p.notes = std::string(50, 'n');
  p.tags = {std::string(30, 'g'), "short"};
  p.favorite = true;
  p.created_at = 1;
  p.updated_at = 2;
  p.set_field(EntryKind::Cdkey, "key", long_secret);
  p.set_field(EntryKind::Cdkey, "product", "Game");
  p.set_field(EntryKind::Cdkey, "redeemed", "yes");
  p.set_field(EntryKind::Cdkey, "platform", "");
  p.password_history.push_back({"password", long_secret, 9});

  // Address and capacity are noted before the wipe, because afterwards the string reports only an
  // empty text and could not tell how much had to be cleared.
  const std::string& key = p.fields.at("key").str();
  const char* key_buf = key.data();
  const std::size_t key_cap = key.capacity();
  const char* notes_buf = p.notes.data();
  const std::size_t notes_cap = p.notes.capacity();

  p.zeroize_secrets();

  // Keys and types survive, and only the texts are emptied. The boolean keeps its value and the
  // tags keep their count, but the history is removed altogether.
  EXPECT_EQ(p.fields.size(), 4u);
  EXPECT_TRUE(p.fields.at("key") == FieldValue::secret(""));
  EXPECT_TRUE(p.fields.at("product") == FieldValue::text(""));
  EXPECT_TRUE(p.fields.at("redeemed") == FieldValue::boolean(true));
  EXPECT_TRUE(p.fields.at("platform") == FieldValue::empty());
  EXPECT_EQ(p.title, "");
  EXPECT_EQ(p.notes, "");
  EXPECT_EQ(p.tags, (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(p.favorite);
  EXPECT_TRUE(p.password_history.empty());
  // The uuid, kind, category and both times are not wiped, so the entry can still be identified
  // afterwards.
  EXPECT_EQ(p.uuid, "u-1");
  EXPECT_EQ(p.kind, EntryKind::Cdkey);
  EXPECT_EQ(p.category, "cat");
  EXPECT_EQ(p.created_at, 1);
  EXPECT_EQ(p.updated_at, 2);
  // The buffers were overwritten in place, up to their capacity.
  ASSERT_EQ(p.fields.at("key").str().data(), key_buf);
  // The buffer may be read only because the ASSERT above has shown that the string still owns it.
  // Had it been replaced, the old address would point to freed memory.
  EXPECT_TRUE(all_zero(key_buf, key_cap));
  ASSERT_EQ(p.notes.data(), notes_buf);
  EXPECT_TRUE(all_zero(notes_buf, notes_cap));
}

constexpr std::string_view kFullJson =
    R"({"uuid":"u-1","kind":"cdkey","title":"T \"q\"","category":"游戏","tags":["a","b"],)"
    R"("notes":"l1\nl2","fields":{"Zed":{"text":"z"},"key":{"secret":"K"},"platform":"empty",)"
    R"("redeemed":{"bool":true},"\u00e9":{"text":"\u0001"}},"favorite":true,"password_history":)"
    R"([{"field_key":"password","value":"v","changed_at":-5}],"created_at":1,"updated_at":2})";

// Builds the same entry as kFullJson. The fields are inserted out of order on purpose, so the
// order in the output can only come from the container or the writer.
EntryPayload full() {
  EntryPayload p = entry(EntryKind::Cdkey, "T \"q\"");
  p.category = "游戏";
  p.tags = {"a", "b"};
  p.notes = "l1\nl2";
  p.fields.insert_or_assign("redeemed", FieldValue::boolean(true));
  p.fields.insert_or_assign("key", FieldValue::secret("K"));
  p.fields.insert_or_assign("platform", FieldValue::empty());
  p.fields.insert_or_assign("\xc3\xa9", FieldValue::text("\x01"));
  p.fields.insert_or_assign("Zed", FieldValue::text("z"));
  p.favorite = true;
  p.password_history.push_back({"password", "v", -5});
  p.created_at = 1;
  p.updated_at = 2;
  return p;
}

TEST(EntryPayloadJson, WritesElevenMembersInOrder) {
  auto json = full().to_json();
  ASSERT_TRUE(json.ok());
  // Keys in byte order: "Zed" < "key" < "platform" < "redeemed" < "é".
  std::string want(kFullJson);
  // The writer puts "é" out as its two UTF-8 bytes, so the six characters of the escape are
  // exchanged in the expected text; the control character stays escaped. Reading both texts back
  // covers the raw and the escaped form.
  want.replace(want.find(R"(\u00e9)"), 6, "\xc3\xa9");
  EXPECT_EQ(*json, want);

  auto back = EntryPayload::from_json(*json);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_TRUE(*back == full());
  auto escaped = EntryPayload::from_json(kFullJson);
  ASSERT_TRUE(escaped.ok()) << escaped.error().message;
  EXPECT_TRUE(*escaped == full());

  // Members at their defaults are written too, with a missing category as null, so the output has
  // the same members for any entry.
  EntryPayload none = entry(EntryKind::Login);
  EXPECT_EQ(*none.to_json(),
            R"({"uuid":"u-1","kind":"login","title":"","category":null,"tags":[],"notes":"",)"
            R"("fields":{},"favorite":false,"password_history":[],"created_at":0,"updated_at":0})");
}

// The writer's buffer grows many times for a long entry (and wipes each
// smaller buffer as it goes); the text must still come out whole.
TEST(EntryPayloadJson, LongTextsAreWrittenWhole) {
  EntryPayload p = entry(EntryKind::Login, "t");
  // Letters that need no escaping, so the expected JSON can contain the text exactly as it is.
  p.notes = std::string(5000, 'n');
  p.set_field(EntryKind::Login, "password", std::string(3000, 'p'));
  auto json = p.to_json();
  ASSERT_TRUE(json.ok());
  EXPECT_EQ(*json, R"({"uuid":"u-1","kind":"login","title":"t","category":null,"tags":[],)"
                   R"("notes":")" +
                       p.notes + R"(","fields":{"password":{"secret":")" + std::string(3000, 'p') +
                       R"("}},"favorite":false,"password_history":[],"created_at":0,)"
                       R"("updated_at":0})");
  auto back = EntryPayload::from_json(*json);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_TRUE(*back == p);
}

TEST(EntryPayloadJson, ReadsDefaultsAndIgnoresUnknownMembers) {
  // Only uuid and kind are required, and the rest take the defaults of a fresh EntryPayload.
  // Unknown members are skipped whole, nested values included, and null is accepted for the
  // category.
  auto p = EntryPayload::from_json(
      R"({"kind":"wifi","extra":[1,{"x":null}],"uuid":"x","category":null})");
  ASSERT_TRUE(p.ok()) << p.error().message;
  EntryPayload want;
  want.uuid = "x";
  want.kind = EntryKind::Wifi;
  EXPECT_TRUE(*p == want);
  // Inside a history record, too, the order of members is free and an unknown one is ignored.
  auto h = EntryPayload::from_json(
      R"({"uuid":"x","kind":"note","password_history":[{"changed_at":3,"value":"v","field_key":"k","n":1}]})");
  ASSERT_TRUE(h.ok()) << h.error().message;
  EXPECT_EQ(h->password_history.at(0), (PasswordHistoryEntry{"k", "v", 3}));
}

TEST(EntryPayloadJson, RefusesIllFormedInput) {
  struct Case {
    const char* json;
    std::string message;  // expected message, or a prefix when ending in "…"
  };
  // Null is refused outside the category, and duplicates are refused both among the members and
  // among the field keys. For a bare string that names no type, such as "p@ss", the message gives
  // only its length, so a value stored in the wrong shape is not repeated in an error. The last
  // case has a second document after the first; its expected text is the ellipsis alone, so any
  // message will do.
  const Case cases[] = {
      {R"({"kind":"login"})", "missing field `uuid`"},
      {R"({"uuid":"u"})", "missing field `kind`"},
      {R"({"uuid":"u","kind":"Bank"})", "unknown variant `Bank`, expected one of `login`, …"},
      {R"({"uuid":"u","kind":3})", "invalid type: integer, expected enum EntryKind…"},
      {R"({"uuid":"u","kind":"login","title":"a","title":"b"})", "duplicate field `title`"},
      {R"({"uuid":"u","kind":"login","fields":{"a":"empty","a":"empty"}})", "duplicate field `a`"},
      {R"({"uuid":null,"kind":"login"})", "invalid type: null…"},
      {R"({"uuid":"u","kind":"login","title":null})", "invalid type: null…"},
      {R"({"uuid":"u","kind":"login","tags":["a",1]})", "invalid type: integer…"},
      {R"({"uuid":"u","kind":"login","favorite":"yes"})", "invalid type: string…"},
      {R"({"uuid":"u","kind":"login","created_at":1.5})", "invalid type: floating point…"},
      {R"({"uuid":"u","kind":"login","fields":{"a":"text"}})", "invalid type: unit variant…"},
      {R"({"uuid":"u","kind":"login","fields":{"a":"bool"}})", "invalid type: unit variant…"},
      {R"({"uuid":"u","kind":"login","fields":{"a":"p@ss"}})",
       "unknown variant (a string of 4 bytes), expected one of `text`, `secret`, `bool`, `empty` "
       "(field `a`)"},
      {R"({"uuid":"u","kind":"login","fields":{"a":{"note":"x"}}})", "unknown variant `note`…"},
      {R"({"uuid":"u","kind":"login","fields":{"a":{"text":1}}})", "invalid type: integer…"},
      {R"({"uuid":"u","kind":"login","fields":{"a":{"bool":"true"}}})", "invalid type: string…"},
      {R"({"uuid":"u","kind":"login","fields":{"a":{"text":"x","secret":"y"}}})",
       "invalid length 2…"},
      {R"({"uuid":"u","kind":"login","fields":{"a":null}})", "invalid type: null…"},
      {R"({"uuid":"u","kind":"login","password_history":[{"field_key":"k","value":"v"}]})",
       "missing field `changed_at`…"},
      {R"([])", "invalid type: sequence…"},
      {R"({"uuid":"u","kind":"login"} {})", "…"},
  };
  for (const Case& c : cases) {
    auto r = EntryPayload::from_json(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    const std::string_view ellipsis = "…";
    if (c.message.ends_with(ellipsis)) {
      // Both sizes are in bytes, so this cuts off the whole three-byte ellipsis.
      const std::string prefix = c.message.substr(0, c.message.size() - ellipsis.size());
      // rfind with position 0 can match only at the start, which makes this a prefix test; an
      // empty prefix matches any message.
      EXPECT_EQ(r.error().message.rfind(prefix, 0), 0u) << c.json << " → " << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.message) << c.json;
    }
  }
}

}  // namespace
}  // namespace tuq::entry
