/*
 * Checks the steps that turn one pasted line into something an entry can hold: the line is cut
 * into label and value, the label is normalized, and the normalized label is looked up for a given
 * entry kind. Splitting of tags, the test for a title line and the guess of a kind from whole
 * texts are covered beside them. The tests are tables of literal cases and share no state, so a
 * new rule usually means a new row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tuq/entry/paste.hpp"

namespace tuq::entry::paste {
namespace {

using Split = std::optional<std::pair<std::string, std::string>>;

// Copies both halves into owned strings, so a result compares by content with a row of the table
// and a refused line stays nullopt instead of becoming a pair of empty strings.
Split split(std::string_view line) {
  auto s = split_once_separator(line);
  if (!s) return std::nullopt;
  return std::pair{std::string(s->first), std::string(s->second)};
}

TEST(PasteLabels, SplitOnceSeparatorEarliestWins) {
  struct Case {
    std::string_view line;
    Split want;
  };
  // The separator that starts first wins, whichever it is: "a=b=>c" is cut at "=", while "a=>b=c"
  // loses both characters of "=>". Neither half is trimmed in that case. The double-space rule
  // needs two adjacent ASCII spaces, a label of at most 20 characters (not bytes) and something
  // after the gap; there the value loses its leading blanks, U+3000 included.
  const Case cases[] = {
      {"用户名: quobe", std::pair{"用户名", " quobe"}},
      {"密码：s3", std::pair{"密码", "s3"}},
      {"账号=>abc", std::pair{"账号", "abc"}},
      {"a=b=>c", std::pair{"a", "b=>c"}},
      {"a=>b=c", std::pair{"a", "b=c"}},
      {"a→b:c", std::pair{"a", "b:c"}},
      {"k:v：w", std::pair{"k", "v：w"}},
      {"k＝v=w", std::pair{"k", "v=w"}},
      {"a\tb:c", std::pair{"a", "b:c"}},
      {"a  :b", std::pair{"a  ", "b"}},
      {"https://x.org", std::pair{"https", "//x.org"}},
      // No separator (or a blank label): the double-space rule.
      {"用户名  quobe", std::pair{"用户名", "quobe"}},
      {"用户名 \u3000 quobe", std::nullopt},
      {"用户名   \u3000quobe", std::pair{"用户名", "quobe"}},
      {":abc  def", std::pair{":abc", "def"}},
      {"abcdefghijklmnopqrst  v", std::pair{"abcdefghijklmnopqrst", "v"}},
      {"abcdefghijklmnopqrstu  v", std::nullopt},
      {"一二三四五六七八九十一二三四五六七八九十  v",
       std::pair{"一二三四五六七八九十一二三四五六七八九十", "v"}},
      {"一二三四五六七八九十一二三四五六七八九十一  v", std::nullopt},
      {"用户名 quobe", std::nullopt},
      {": x", std::nullopt},
      {"a  ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split(c.line), c.want) << c.line;
}

TEST(PasteLabels, NormalizeLabel) {
  struct Case {
    std::string_view label;
    std::string_view want;
  };
  // The leading run of list marks goes first and ends at the first other character, so "-*用户名"
  // loses both marks but "- *用户名" keeps its star. Spaces, "-", "_" and "." are then dropped
  // anywhere, while "/" stays. Broken UTF-8 passes through unchanged. The last expected value is
  // two literals because "\xB8a" would be read as one hex escape.
  const Case cases[] = {
      {"  User-Name ", "username"},
      {"#USER-NAME", "username"},
      {"* 用户名", "用户名"},
      {"-*用户名", "用户名"},
      {"- *用户名", "*用户名"},
      {"＊· 密码", "密码"},
      {"e-mail", "email"},
      {"TOTP 密钥", "totp密钥"},
      {"a.b_c d\u3000e", "abcde"},
      {"主机 / IP", "主机/ip"},
      {"ΣΑΣ", "σας"},
      {"###", ""},
      {"", ""},
      {"\xFF:x", "\xFF:x"},
      {"\xE4\xB8 A",
       "\xE4\xB8"
       "a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalize_label(c.label), c.want) << c.label;
}

TEST(PasteLabels, LookupSynonymsTableThenAliases) {
  using T = LabelTarget;
  struct Case {
    EntryKind kind;
    std::string_view label;
    std::optional<LabelTarget> want;
  };
  // Labels for title, notes, category and tags are tried before the kind's own table, so "name"
  // means the title even for Identity, which has a name field. The same word can mean different
  // fields: "server" is host for Server and region for Game. Matching is on the whole normalized
  // label, so "用户名称" finds nothing.
  const Case cases[] = {
      {EntryKind::Login, "用户名", T::field("username", "用户名")},
      {EntryKind::Login, "USERNAME", T::field("username", "用户名")},
      {EntryKind::Login, "User Name", T::field("username", "用户名")},
      {EntryKind::Login, "url", T::field("urls", "网址")},
      {EntryKind::Login, "TOTP 密钥", T::field("totp_secret", "TOTP 密钥")},
      {EntryKind::Website, "url", T::field("url", "网址")},
      {EntryKind::Identity, "name", T{T::Title, {}, {}}},
      {EntryKind::Identity, "姓名", T::field("name", "姓名")},
      {EntryKind::Bank, "name", T{T::Title, {}, {}}},
      {EntryKind::Bank, "持卡人", T::field("account_name", "开户人")},
      {EntryKind::Other, "用户名", std::nullopt},
      {EntryKind::Other, "备注", T{T::Notes, {}, {}}},
      {EntryKind::Other, "Folder", T{T::Category, {}, {}}},
      {EntryKind::Note, "#Tags", T{T::Tags, {}, {}}},
      {EntryKind::Email, "E-Mail", T::field("address", "邮箱地址")},
      {EntryKind::Email, "token", T::field("password", "密码 / 授权码")},
      {EntryKind::Server, "主机 / IP", T::field("host", "主机 / IP")},
      {EntryKind::Server, "server", T::field("host", "主机 / IP")},
      {EntryKind::Game, "server", T::field("region", "区服")},
      {EntryKind::Wifi, "Wi-Fi 密码", T::field("password", "Wi-Fi 密码")},
      {EntryKind::Wifi, "wifi密码", T::field("password", "Wi-Fi 密码")},
      {EntryKind::Api, "AK", T::field("access_key_id", "Access Key ID")},
      {EntryKind::Cdkey, "Key", T::field("key", "CDKEY")},
      {EntryKind::Cdkey, "已兑换", T::field("redeemed", "是否已兑换")},
      {EntryKind::Social, "username", T::field("account", "账号 / 用户名")},
      {EntryKind::Note, "正文", T::field("body", "内容")},
      {EntryKind::Login, "", std::nullopt},
      {EntryKind::Login, "###", std::nullopt},
      {EntryKind::Login, "用户名称", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookup(c.kind, c.label), c.want) << c.kind.key() << " " << c.label;
  }
}

// Fails when a new row's label is caught by a common synonym or by another row of the same kind,
// which would make that row unreachable under its own name.
TEST(PasteLabels, EveryTableLabelResolvesToItsRow) {
  for (EntryKind kind : EntryKind::ALL) {
    for (const FieldDef& def : kind.fields()) {
      EXPECT_EQ(lookup(kind, def.label), LabelTarget::field(def.key, def.label))
          << kind.key() << " " << def.key;
    }
  }
}

TEST(PasteLabels, SplitTagsKeepsOrder) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  };
  // Blank pieces vanish, but repeats and order stay as pasted; sorting and removing duplicates is
  // the work of EntryPayload::normalize.
  const Case cases[] = {
      {"a, b，c;d；e/f|g h", {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {" , x ,, ", {"x"}},
      {"b,a,b", {"b", "a", "b"}},
      {"\u3000工作\u3000", {"工作"}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split_tags(c.text), c.want) << c.text;
}

TEST(PasteLabels, TitleCandidate) {
  EXPECT_TRUE(is_title_candidate("My Mail"));
  EXPECT_TRUE(is_title_candidate("用户名 quobe"));
  EXPECT_FALSE(is_title_candidate("a: b"));
  EXPECT_FALSE(is_title_candidate("用户名  quobe"));
  EXPECT_TRUE(is_title_candidate(std::string(60, 'a')));
  EXPECT_FALSE(is_title_candidate(std::string(61, 'a')));
  // Sixty of these characters take 180 bytes in UTF-8, so the limit must count characters.
  std::string sixty;
  for (int i = 0; i < 60; ++i)
    sixty += "字";
  EXPECT_TRUE(is_title_candidate(sixty));
  EXPECT_FALSE(is_title_candidate(sixty + "字"));
}

TEST(PasteLabels, GuessKind) {
  struct Case {
    std::string_view text;
    std::optional<EntryKind> want;
  };
  // A kind scores by how many different fields the labels reach, and a tie gives no guess. Title,
  // notes and tags labels count for no kind.
  const Case cases[] = {
      {"主机: 10.0.0.1\n端口: 22\n用户名: root", EntryKind::Server},
      // login, website, social and server all score two.
      {"用户名: a\n密码: b", std::nullopt},
      // Distinct keys: the second 密码 adds nothing.
      {"开户行: 招商\n密码: 1\n密码: 2", std::nullopt},
      {"开户行: 招商\n卡号: 6222", EntryKind::Bank},
      {"标题: x\n备注: y\n标签: z", std::nullopt},
      {"no separators here", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(guess_kind(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tuq::entry::paste
