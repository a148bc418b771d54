/*
 * Runs single pasted values through validate and compares the outcome with the exact message, or
 * with no message when the value is accepted. Each test fills a table of cases and hands it to
 * run, which calls check to look up the row's label and type first. The cases sit close to the
 * limits of each rule, so pairs that differ by one character often have opposite results. The last
 * test calls is_placeholder directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tuq/entry/paste.hpp"

namespace tuq::entry::paste {
namespace {

// The three fixed messages are compared as whole strings, so a change of wording or punctuation in
// the checker has to be repeated here.
constexpr std::string_view kBlank = "右边是空的";
constexpr std::string_view kPlaceholder = "看起来是占位符，不是真的值";
constexpr std::string_view kNested = "这一行右边本身是一个「标签: 值」，多半是粘贴串行了";

// Runs the check with the row's own label and type, as the parser does.
std::optional<std::string> check(EntryKind kind, std::string_view key, std::string_view value) {
  const FieldDef* def = kind.field_def(key);
  // A key without a row, such as "x" for Other, is checked as plain Text with the key standing in
  // for the label.
  if (!def) return validate(kind, key, FieldType::Text, key, value);
  return validate(kind, def->label, def->ty, def->key, value);
}

struct Case {
  EntryKind kind;
  std::string_view key;
  std::string_view value;
  // The expected message, or nullopt when the value must be accepted.
  std::optional<std::string_view> want;
};

void run(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const auto got = check(c.kind, c.key, c.value);
    // The two outcomes are split because the expected view has to become a std::string before it
    // can be compared with the returned optional.
    if (c.want) {
      EXPECT_EQ(got, std::string(*c.want))
          << c.kind.key() << "." << c.key << " [" << c.value << "]";
    } else {
      EXPECT_EQ(got, std::nullopt) << c.kind.key() << "." << c.key << " [" << c.value << "]";
    }
  }
}

TEST(PasteCheck, BlankAndPlaceholders) {
  const auto L = EntryKind::Login;
  // Near misses mark the edges: "-" and "---" are placeholders but "--" is not, and "xxx" and
  // "XXXX" are but the mixed "xXx" is not. One layer of brackets is looked through, even when the
  // closing one is absent, while the doubly wrapped "( ( n/a ) )" is accepted.
  const Case cases[] = {
      {L, "password", "   ", kBlank},
      {L, "password", "", kBlank},
      {L, "password", "-", kPlaceholder},
      {L, "password", " ? ", kPlaceholder},
      {L, "password", "—", kPlaceholder},
      {L, "password", "－", kPlaceholder},
      {L, "password", "/", kPlaceholder},
      {L, "password", "~", kPlaceholder},
      {L, "password", "--", std::nullopt},
      {L, "password", "---", kPlaceholder},
      {L, "password", "xxx", kPlaceholder},
      {L, "password", "XXXX", kPlaceholder},
      {L, "password", "xXx", std::nullopt},
      {L, "password", "●●●●", kPlaceholder},
      {L, "password", "＊＊＊", kPlaceholder},
      {L, "password", "**", std::nullopt},
      {L, "password", "（无）", kPlaceholder},
      {L, "password", "[N/A]", kPlaceholder},
      {L, "password", "<None>", kPlaceholder},
      {L, "password", "《待填写》", kPlaceholder},
      {L, "password", "( null )", kPlaceholder},
      {L, "password", "【未设置", kPlaceholder},
      {L, "password", "n.a.", kPlaceholder},
      {L, "password", "()", kPlaceholder},
      {L, "password", "( ( n/a ) )", std::nullopt},
      {L, "password", "无效", std::nullopt},
      {L, "password", "a", std::nullopt},
  };
  run(cases);
}

TEST(PasteCheck, NestedLabel) {
  // Which labels count depends on the kind: 用户名 is caught for Login but not for Other, while 备注 is
  // caught for both. Two spaces separate a label as a colon does, and a label with nothing after
  // it is accepted.
  const Case cases[] = {
      {EntryKind::Login, "username", "用户名: bob", kNested},
      {EntryKind::Login, "username", "用户名  bob", kNested},
      {EntryKind::Login, "username", "用户名:", std::nullopt},
      {EntryKind::Other, "x", "用户名: bob", std::nullopt},
      {EntryKind::Login, "username", "备注: hi", kNested},
      {EntryKind::Other, "x", "备注: hi", kNested},
      {EntryKind::Login, "urls", "https://example.com", std::nullopt},
  };
  run(cases);
}

TEST(PasteCheck, YesNoWords) {
  const auto C = EntryKind::Cdkey;
  // The placeholder check wins over the yes/no reading, so 无 is reported as a placeholder and not
  // as an unrecognised word. Case, outer spaces, a leading # and a space inside the word do not
  // prevent recognition, and the error quotes the value trimmed.
  const Case cases[] = {
      {C, "redeemed", "无", kPlaceholder},
      {C, "redeemed", "Yes", std::nullopt},
      {C, "redeemed", " 是 ", std::nullopt},
      {C, "redeemed", "已绑定", std::nullopt},
      {C, "redeemed", "#yes", std::nullopt},
      {C, "redeemed", "已 兑换", std::nullopt},
      {C, "redeemed", "FALSE", std::nullopt},
      {C, "redeemed", "maybe", "「是否已兑换」这一格只能填是/否，「maybe」认不出来"},
      {C, "redeemed", " 也许 ", "「是否已兑换」这一格只能填是/否，「也许」认不出来"},
      // Only the bool row is read as yes/no.
      {C, "platform", "maybe", std::nullopt},
  };
  run(cases);
}

TEST(PasteCheck, Ports) {
  const auto S = EntryKind::Server;
  // Two failures are told apart. Text that is not plain digits after at most one plus sign, or
  // that exceeds 4294967295, the largest 32-bit unsigned value, is not a number. Anything smaller
  // is parsed and then held to 1–65535. The range message prints the parsed number, so "070000" is
  // reported as 70000.
  const Case cases[] = {
      {S, "port", "22", std::nullopt},
      {S, "port", "+22", std::nullopt},
      {S, "port", "00022", std::nullopt},
      {S, "port", "65535", std::nullopt},
      {S, "port", "22a", "「端口」要的是数字，`22a` 不是"},
      {S, "port", "-1", "「端口」要的是数字，`-1` 不是"},
      {S, "port", "+ 22", "「端口」要的是数字，`+ 22` 不是"},
      {S, "port", "++22", "「端口」要的是数字，`++22` 不是"},
      {S, "port", "２２", "「端口」要的是数字，`２２` 不是"},
      {S, "port", "12345678901", "「端口」要的是数字，`12345678901` 不是"},
      {S, "port", "4294967296", "「端口」要的是数字，`4294967296` 不是"},
      {S, "port", "4294967295", "端口 4294967295 不在 1–65535 之间"},
      {S, "port", "0", "端口 0 不在 1–65535 之间"},
      {S, "port", "70000", "端口 70000 不在 1–65535 之间"},
      {S, "port", "070000", "端口 70000 不在 1–65535 之间"},
      {S, "port", "+65536", "端口 65536 不在 1–65535 之间"},
  };
  run(cases);
}

TEST(PasteCheck, WebAndMailAddresses) {
  // The checks are loose: a web address needs a dot and no space, so "a." passes, and a mail
  // address needs something after the @, so "@b" passes and "a@" fails. The key alone does not
  // decide: "address" is read as mail for Email but not for Identity or Wallet, and "email" of
  // Game is not checked as mail.
  const Case cases[] = {
      {EntryKind::Login, "urls", "example.com", std::nullopt},
      {EntryKind::Login, "urls", "localhost",
       "`localhost` 不像一个网址（没有域名，或者中间有空格）"},
      {EntryKind::Login, "urls", "a .com", "`a .com` 不像一个网址（没有域名，或者中间有空格）"},
      {EntryKind::Website, "url", "a.", std::nullopt},
      {EntryKind::Server, "console_url", "panel",
       "`panel` 不像一个网址（没有域名，或者中间有空格）"},
      {EntryKind::Email, "address", "a@b", std::nullopt},
      {EntryKind::Email, "address", "@b", std::nullopt},
      {EntryKind::Email, "address", "a@", "`a@` 不像一个邮箱地址"},
      {EntryKind::Email, "address", "a @b.c", "`a @b.c` 不像一个邮箱地址"},
      {EntryKind::Email, "recovery_email", "nope", "`nope` 不像一个邮箱地址"},
      {EntryKind::Website, "register_email", "x\u3000@y", "`x\u3000@y` 不像一个邮箱地址"},
      {EntryKind::Game, "email", "a@b.c", std::nullopt},
      {EntryKind::Identity, "address", "北京市 某区", std::nullopt},
      {EntryKind::Wallet, "address", "0xabc", std::nullopt},
  };
  run(cases);
}

TEST(PasteCheck, IsPlaceholderIgnoresBlank) {
  // Blank text is not a placeholder here, though validate refuses it with a message of its own.
  // Padding around a real placeholder is ignored.
  EXPECT_FALSE(is_placeholder("   "));
  EXPECT_FALSE(is_placeholder(""));
  EXPECT_TRUE(is_placeholder("  N/A  "));
}

}  // namespace
}  // namespace tuq::entry::paste
