/*
 * Runs whole pasted texts through parse and checks where every piece ends up: in a typed field, in
 * the title, category or tags, or in the notes. The thread through the cases is that text which
 * finds no place, is refused or is replaced by a later line turns up in the notes, often with the
 * reason appended. The result also reports which fields were placed, which lines were refused,
 * whether a title is still needed and which kind the text looks like.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tuq/entry/paste.hpp"

namespace tuq::entry::paste {
namespace {

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one.
PasteResult parsed(EntryKind kind, std::string_view text) {
  auto r = parse(kind, "", text);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// The marker keeps a missing field apart from one that is present with empty text. Secrets come
// back as plain text too, so a test that cares about the type must compare the FieldValue itself.
std::string field_text(const PasteResult& r, const std::string& key) {
  auto it = r.payload.fields.find(key);
  return it == r.payload.fields.end() ? "<absent>" : it->second.as_text();
}

TEST(PasteParse, LoginLinesFillFieldsAndPlaced) {
  const auto r = parsed(EntryKind::Login, "用户名: quobe\n密码：s3cret\n");
  const auto& f = r.payload.fields;
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f.at("username"), FieldValue::text("quobe"));
  EXPECT_EQ(f.at("password"), FieldValue::secret("s3cret"));
  // Placed rows follow the order of the lines and carry the table's label; the value is plain text
  // even for a secret.
  const std::vector<Placed> want = {{"username", "用户名", "quobe"},
                                    {"password", "密码", "s3cret"}};
  EXPECT_EQ(r.placed, want);
  EXPECT_EQ(r.payload.title, "quobe");  // from the kind's title candidates
  EXPECT_FALSE(r.needs_title);
  EXPECT_EQ(r.payload.uuid, "");
  EXPECT_EQ(r.payload.kind, EntryKind::Login);
}

TEST(PasteParse, UuidIsKept) {
  auto r = parse(EntryKind::Note, "0d5c-uuid", "标题: x");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->payload.uuid, "0d5c-uuid");
}

TEST(PasteParse, LabelForms) {
  struct Case {
    std::string_view line;
    std::string want_username;
  };
  // "- *用户名" still has its star after normalizing, so it matches no label, and "账号=x=>y" is cut at
  // the first "=", which leaves "x=>y" as the value.
  const Case cases[] = {
      {"账号=>abc", "abc"},         {"账号=x=>y", "x=>y"},        {"* 用户名: a", "a"},
      {"-*用户名: a", "a"},         {"#USER-NAME: a", "a"},       {"用户名  quobe", "quobe"},
      {"- *用户名: a", "<absent>"}, {"用户名 quobe", "<absent>"}, {"user\tbob", "bob"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(field_text(parsed(EntryKind::Login, c.line), "username"), c.want_username) << c.line;
  }
  // The short line without a separator becomes the title.
  EXPECT_EQ(parsed(EntryKind::Login, "用户名 quobe").payload.title, "用户名 quobe");
}

TEST(PasteParse, CommonSynonymsComeFirst) {
  const auto id = parsed(EntryKind::Identity, "name: 张三证件\n姓名: 张三");
  EXPECT_EQ(id.payload.title, "张三证件");
  EXPECT_EQ(field_text(id, "name"), "张三");
  const auto bank = parsed(EntryKind::Bank, "name: 工资卡");
  EXPECT_EQ(bank.payload.title, "工资卡");
  EXPECT_EQ(field_text(bank, "account_name"), "<absent>");
}

TEST(PasteParse, DuplicateFieldGoesToNotes) {
  // For an ordinary field the first value wins. The later line goes to the notes as pasted, even
  // with the space before its colon, and adds no placed row.
  const auto r = parsed(EntryKind::Login, "标题: Mail\n密码: first\n密码 : second");
  EXPECT_EQ(field_text(r, "password"), "first");
  ASSERT_EQ(r.placed.size(), 1u);
  EXPECT_EQ(r.placed[0].key, "password");
  EXPECT_EQ(r.payload.notes, "密码 : second（这一格已经填过了）");
}

TEST(PasteParse, NotesCaptureKeepsBlankLinesAndEndsAtLabel) {
  // A notes label opens a block that runs over blank and unlabelled lines until a known label
  // closes it. The line after the tags is outside the block, but with the title already set it
  // joins the notes as a leftover.
  const auto r = parsed(EntryKind::Login,
                        "标题: T\n备注:\nline one\n\nline three\n标签: work, home\n"
                        "an unlabelled line after the tags");
  EXPECT_EQ(r.payload.notes, "line one\n\nline three\nan unlabelled line after the tags");
  // Tags come out sorted, although "work" was pasted first. The extra parentheses keep the
  // preprocessor from splitting the macro's arguments at the comma inside the braces.
  EXPECT_EQ(r.payload.tags, (std::vector<std::string>{"home", "work"}));
  // A line of only spaces inside a capture adds an empty line.
  EXPECT_EQ(parsed(EntryKind::Login, "标题: T\n备注: a\n   \nb").payload.notes, "a\n\nb");
}

TEST(PasteParse, NoteBodyCaptureAndLaterBlock) {
  // The 密码 line does not close the block, because a note has no such field; it stays part of the
  // body.
  const auto one = parsed(EntryKind::Note, "内容: first\n密码: ***\nmore");
  EXPECT_EQ(field_text(one, "body"), "first\n密码: ***\nmore");
  EXPECT_TRUE(one.unplaced.empty());  // no value check on the body

  // Unlike an ordinary field, a second body replaces the first. Both are listed as placed, under
  // the table's label 内容 even where 正文 was pasted.
  const auto two = parsed(EntryKind::Note, "内容: first\nmore\n正文: second");
  EXPECT_EQ(field_text(two, "body"), "second");
  ASSERT_EQ(two.placed.size(), 2u);
  EXPECT_EQ(two.placed[0], (Placed{"body", "内容", "first\nmore"}));
  EXPECT_EQ(two.placed[1], (Placed{"body", "内容", "second"}));
  // The replaced body is not lost.
  EXPECT_EQ(two.payload.notes, "内容: first\nmore（这一格已经填过了）");
}

TEST(PasteParse, RefusedValueIsKeptWithItsReason) {
  // The refused line is stored trimmed in unplaced, with the reason as a separate text, and again
  // in the notes with that reason in brackets.
  const auto r = parsed(EntryKind::Login, "用户名: a\n  密码: ***  ");
  EXPECT_EQ(field_text(r, "password"), "<absent>");
  ASSERT_EQ(r.unplaced.size(), 1u);
  EXPECT_EQ(r.unplaced[0], (Unplaced{"密码: ***", "看起来是占位符，不是真的值"}));
  EXPECT_EQ(r.payload.notes, "密码: ***（看起来是占位符，不是真的值）");
}

TEST(PasteParse, LeftoversFillTitleThenNotes) {
  // "my: thing" splits into label and value, so it cannot be the title, and the first line that
  // does not split takes that place. The notes hold the repeated password first and then the
  // leftovers in pasted order.
  const auto r = parsed(EntryKind::Login, "my: thing\n工作邮箱\n第二行\n密码: a\n密码: b");
  EXPECT_EQ(r.payload.title, "工作邮箱");
  EXPECT_EQ(r.payload.notes, "密码: b（这一格已经填过了）\nmy: thing\n第二行");

  // At 61 characters the line is one over the title limit, and a bank entry without fields offers
  // no other name. Parsing still succeeds and leaves it to needs_title to say so.
  const std::string long_line(61, 'z');
  const auto none = parsed(EntryKind::Bank, long_line + "\n" + long_line + "y");
  EXPECT_TRUE(none.needs_title);
  EXPECT_EQ(none.payload.title, "");
  EXPECT_EQ(none.payload.notes, long_line + "\n" + long_line + "y");
}

TEST(PasteParse, SuggestsServerWhateverTheKind) {
  const std::string text = "主机: 10.0.0.1\n端口: 22\n用户名: root\n密码: pw";
  // The suggestion depends on the text alone, so the kind passed in must not change it.
  for (EntryKind kind : {EntryKind::Login, EntryKind::Server, EntryKind::Other}) {
    EXPECT_EQ(parsed(kind, text).suggested_kind, EntryKind::Server) << kind.key();
  }
  const auto server = parsed(EntryKind::Server, text);
  EXPECT_EQ(field_text(server, "port"), "22");
  EXPECT_EQ(server.payload.title, "10.0.0.1");
  EXPECT_EQ(parsed(EntryKind::Login, "标题: a\n备注: b").suggested_kind, std::nullopt);
}

TEST(PasteParse, KindOtherPlacesNoField) {
  // Labels of fields mean nothing to this kind, so those lines are plain leftovers and reach the
  // notes without a reason, while title, category and tags work as usual.
  const auto r = parsed(EntryKind::Other, "用户名: a\n标题: t\n密码: p\n分类: 工作\n标签: x");
  EXPECT_TRUE(r.payload.fields.empty());
  EXPECT_TRUE(r.placed.empty());
  EXPECT_EQ(r.payload.title, "t");
  EXPECT_EQ(r.payload.category, "工作");
  EXPECT_EQ(r.payload.tags, std::vector<std::string>{"x"});
  EXPECT_EQ(r.payload.notes, "用户名: a\n密码: p");
}

TEST(PasteParse, CrlfEqualsLf) {
  const std::string lf = "标题: Mail\n用户名: a\n备注: x\n\ny\n密码: p\nleft over: z\n";
  std::string crlf;
  // Building the second text from the first guarantees that they differ only in line ends,
  // including the blank line inside the notes block.
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const auto a = parsed(EntryKind::Login, lf);
  const auto b = parsed(EntryKind::Login, crlf);
  EXPECT_EQ(a.payload, b.payload);
  EXPECT_EQ(a.placed, b.placed);
  EXPECT_EQ(a.unplaced, b.unplaced);
  EXPECT_EQ(a.suggested_kind, b.suggested_kind);
}

TEST(PasteParse, EmptyText) {
  for (std::string_view text : {"", "\n\n", "  \r\n\t"}) {
    const auto r = parsed(EntryKind::Login, text);
    EXPECT_TRUE(r.needs_title);
    EXPECT_EQ(r.payload.title, "");
    EXPECT_TRUE(r.placed.empty());
    EXPECT_EQ(r.payload.notes, "");
    EXPECT_EQ(r.suggested_kind, std::nullopt);
  }
}

// A yes/no value is stored as the check read it, even where the plain
// trim-and-lower reading would not recognise it.
TEST(PasteParse, YesNoStoredAsTheCheckReadIt) {
  struct Case {
    std::string_view value;
    bool want;
  };
  const Case cases[] = {
      {"#yes", true},     {"ok.", true},   {"已 兑换", true}, {"Y", true},
      {"未 使用", false}, {"- no", false}, {"false", false},
  };
  for (const Case& c : cases) {
    const auto r = parsed(EntryKind::Cdkey, "产品: 游戏\n是否已兑换: " + std::string(c.value));
    EXPECT_EQ(r.payload.fields.at("redeemed"), FieldValue::boolean(c.want)) << c.value;
    // The product line takes index 0. The placed row shows the value as pasted, such as "ok.", and
    // not the boolean it was read as.
    ASSERT_EQ(r.placed.size(), 2u);
    EXPECT_EQ(r.placed[1].value, c.value);
  }
}

// A later title, category or tags line replaces the earlier one; the earlier
// value stays in the notes.
TEST(PasteParse, ReplacedValuesAreKeptInNotes) {
  struct Case {
    std::string_view text;
    std::string_view notes;
  };
  // Only a changed value is kept in the notes. Tags are compared as split lists, so "a,b" followed
  // by "a b" counts as no change, while an empty 标题 line does replace the title.
  const Case cases[] = {
      {"标题: A\n名称: B", "标题: A（这一格已经填过了）"},
      {"标题: A\n标题: A", ""},
      {"标题: A\n标题:", "标题: A（这一格已经填过了）"},
      {"分类: X\n分类: Y", "分类: X（这一格已经填过了）"},
      {"标签: a,b\ntags: c", "标签: a,b（这一格已经填过了）"},
      {"标签: a,b\ntags: a b", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(EntryKind::Login, std::string(c.text) + "\n用户名: u").payload.notes, c.notes)
        << c.text;
  }
  const auto r = parsed(EntryKind::Login, "标题: A\n名称: B\n分类: X\n分类: Y\n标签: a\n标签: c");
  EXPECT_EQ(r.payload.title, "B");
  EXPECT_EQ(r.payload.category, "Y");
  EXPECT_EQ(r.payload.tags, std::vector<std::string>{"c"});
}

TEST(PasteParse, LongInputsStayLinear) {
  // Long lines, many lines, many captures after a long one: each must cost no
  // more than its length (a quadratic step would make this test crawl).
  std::string text(1 << 18, 'a');
  text += ": v\n备注: " + std::string(1 << 18, 'n') + "\n";
  for (int i = 0; i < 5000; ++i)
    text += "备注: n\n密码: p\n";
  // The 密码 line before it has closed the last notes block, so this line is a leftover. Trimmed it
  // is just "x", which makes it the title.
  text += std::string(1 << 18, ' ') + "x\n";
  const auto r = parsed(EntryKind::Login, text);
  EXPECT_EQ(field_text(r, "password"), "p");
  EXPECT_EQ(r.payload.title, "x");
  EXPECT_EQ(guess_kind(text), std::nullopt);
}

}  // namespace
}  // namespace tuq::entry::paste
