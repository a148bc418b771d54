#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tuq/entry/paste.hpp"

namespace tuq::entry::paste {
namespace {

std::vector<PasteResult> many(EntryKind kind, std::string_view text) {
  auto r = parse_many(kind, text);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

std::string field_text(const PasteResult& r, const std::string& key) {
  auto it = r.payload.fields.find(key);
  return it == r.payload.fields.end() ? "<absent>" : it->second.as_text();
}

std::vector<std::string> headers(const Table& t) {
  std::vector<std::string> out;
  for (const Column& c : t.columns)
    out.push_back(c.header);
  return out;
}

TEST(PasteImport, TabTableOneResultPerRow) {
  const std::string text = "用户名\t密码\t网址\nalice\tpw1\texample.com\nbob\tpw2\thttps://b.org\n";
  const auto rows = many(EntryKind::Login, text);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].payload.kind, EntryKind::Login);
  EXPECT_EQ(rows[0].placed, (std::vector<Placed>{{"username", "用户名", "alice"},
                                                 {"password", "密码", "pw1"},
                                                 {"urls", "网址", "example.com"}}));
  EXPECT_EQ(rows[1].payload.fields.at("password"), FieldValue::secret("pw2"));
  EXPECT_EQ(rows[0].payload.title, "example.com");
  EXPECT_FALSE(rows[0].needs_title);
  EXPECT_EQ(rows[0].suggested_kind, std::nullopt);
  // The same header scores 3 for website as well.
  EXPECT_EQ(many(EntryKind::Website, text)[0].payload.kind, EntryKind::Website);
  EXPECT_EQ(many(EntryKind::Bank, text)[0].payload.kind, EntryKind::Login);
}

TEST(PasteImport, KindChoiceForHeader) {
  struct Case {
    EntryKind chosen;
    EntryKind want;
  };
  // 用户名 and 密码 score two for login, website, social and server.
  const Case cases[] = {
      {EntryKind::Server, EntryKind::Server},   {EntryKind::Social, EntryKind::Social},
      {EntryKind::Website, EntryKind::Website}, {EntryKind::Login, EntryKind::Login},
      {EntryKind::Bank, EntryKind::Login},      {EntryKind::Other, EntryKind::Login},
  };
  for (const Case& c : cases) {
    auto t = read_table(c.chosen, "用户名,密码\nu,p");
    ASSERT_TRUE(t.has_value()) << c.chosen.key();
    EXPECT_EQ(t->kind, c.want) << c.chosen.key();
  }
  // A header of 开户行 and 卡号 goes to bank whatever was chosen.
  EXPECT_EQ(read_table(EntryKind::Login, "开户行,卡号,备注\na,1,x")->kind, EntryKind::Bank);
}

TEST(PasteImport, SeparatorChoice) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Two TABs, three commas: comma-separated.
      {"用户名\t密码\t网址,备注,标题,分类\n", {"用户名\t密码\t网址", "备注", "标题", "分类"}},
      // Two of each: TAB.
      {"用户名\t密码\t网址,备注,标题\n", {"用户名", "密码", "网址,备注,标题"}},
      // Commas inside a quoted header cell do not count.
      {"\"a,b,c,d\"\t用户名\t密码\n", {"a,b,c,d", "用户名", "密码"}},
      // Leading blank lines are not the header line.
      {"\n  \n用户名,密码\n", {"用户名", "密码"}},
  };
  for (const Case& c : cases) {
    auto t = read_table(EntryKind::Login, c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(headers(*t), c.want) << c.text;
  }
}

TEST(PasteImport, NotATable) {
  for (std::string_view text : {"用户名: a\n密码: b", "标题,foo\nA,B\nC,D", "a,b\nc,d",
                                "用户名\nbob", "", ",,,\n,,", "用户名\tquobe\n密码\tsecret"}) {
    EXPECT_FALSE(read_table(EntryKind::Login, text).has_value()) << text;
  }
  // One recognised column: parsed as blocks, here one block.
  const auto r = many(EntryKind::Login, "标题,foo\nA,B\nC,D");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].payload.title, "标题,foo");
}

TEST(PasteImport, QuotedCells) {
  const std::string text =
      "用户名,密码,备注\n"
      "alice,\"p,w\",\"line1\nline2\"\n"
      "bob,\"say \"\"hi\"\"\",x\"y\"z\n"
      "carol,\"unclosed,\nstill, the cell";
  auto t = read_table(EntryKind::Login, text);
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->rows.size(), 2u);
  EXPECT_EQ(t->rows[0], (std::vector<std::string>{"alice", "p,w", "line1\nline2"}));
  EXPECT_EQ(t->rows[1], (std::vector<std::string>{"bob", "say \"hi\"", "x\"y\"z"}));
  // Carol's quote never closes: nothing from it on is a cell.
  EXPECT_EQ(t->unclosed_quote_line, 5u);
  const auto rows = many(EntryKind::Login, text);
  EXPECT_EQ(field_text(rows[0], "password"), "p,w");
  EXPECT_EQ(rows[0].payload.notes, "line1\nline2");
}

// A quote that opens a cell and never closes is an error naming its line;
// the rows before it are read as usual and nothing after it becomes a value.
TEST(PasteImport, AQuoteLeftOpenEndsTheTableWithAnError) {
  std::string rows20 = "标题,用户名,密码\r\n";
  for (int i = 1; i <= 20; ++i) {
    const std::string n = std::to_string(i);
    rows20 += "站点" + n + ",user" + n + "," + (i == 5 ? "\"" : "") + "pw-" + n + "\r\n";
  }
  const struct {
    const char* name;
    std::string text;
    std::size_t rows_before;
    std::optional<std::size_t> line;
  } cases[] = {
      {"row 5 of 20 (line 6)", rows20, 4, 6},
      {"in the first data row", "用户名,密码\nalice,\"pw\nbob,pw2\n", 0, 2},
      {"after a quoted line break", "用户名,备注\nalice,\"a\nb\"\nbob,\"x\n\n", 1, 4},
      {"a doubled quote does not close", "用户名,密码\nalice,\"p\"\"w\n", 0, 2},
      {"closed quotes are no error", "用户名,密码\nalice,\"p\"\"w\"\n", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = read_table(EntryKind::Login, c.text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->rows.size(), c.rows_before);
    EXPECT_EQ(t->unclosed_quote_line, c.line);

    const auto results = many(EntryKind::Login, c.text);
    ASSERT_EQ(results.size(), c.rows_before + (c.line ? 1 : 0));
    for (std::size_t i = 0; i < c.rows_before; ++i)
      EXPECT_FALSE(results[i].error.has_value()) << i;
    if (!c.line) continue;
    const PasteResult& unread = results.back();
    ASSERT_TRUE(unread.error.has_value());
    EXPECT_EQ(*unread.error, "第 " + std::to_string(*c.line) +
                                 " 行有一个引号没有配对，从它开始到末尾的内容都没有导入。"
                                 "把这个引号补上或删掉，再识别一次。");
    EXPECT_TRUE(unread.payload.fields.empty());
    EXPECT_TRUE(unread.payload.notes.empty());
    EXPECT_TRUE(unread.payload.title.empty());
    EXPECT_TRUE(unread.placed.empty());
  }
  const auto twenty = many(EntryKind::Login, rows20);
  EXPECT_EQ(field_text(twenty[3], "password"), "pw-4");
  EXPECT_EQ(twenty[3].payload.title, "站点4");
}

// Quotes as spreadsheets write them: a quote opens a quoted part only at a
// cell's start (after padding); anywhere else it is an ordinary character.
TEST(PasteImport, QuotesReadAsSpreadsheetsWriteThem) {
  using Rows = std::vector<std::vector<std::string>>;
  const struct {
    const char* name;
    std::string text;
    Rows rows;
  } cases[] = {
      {"quotes inside unquoted cells",
       "标题,用户名,密码\nTV 5\" 屏幕,o\"brien,Pw-3\n",
       {{"TV 5\" 屏幕", "o\"brien", "Pw-3"}}},
      {"a quote ending an unquoted cell",
       "标题,用户名,密码\nMonitor 27\",bob,pw\n",
       {{"Monitor 27\"", "bob", "pw"}}},
      {"doubled quotes in a quoted cell",
       "标题,用户名,密码\n\"say \"\"hi\"\"\",\"\"\"q\"\"\",\"\"\n",
       {{"say \"hi\"", "\"q\"", ""}}},
      {"a quote at a cell's start after spaces",
       "标题,用户名,密码\n  \"a, b\"  ,\u3000\"c\",d\n",
       {{"a, b", "c", "d"}}},
      {"text after the closing quote stays in the cell",
       "标题,用户名,密码\n\"ab\"cd,e,f\n",
       {{"abcd", "e", "f"}}},
      {"a quoted line break", "标题,备注\nA,\"one\ntwo\"\nB,x\n", {{"A", "one\ntwo"}, {"B", "x"}}},
      {"CR LF endings",
       "标题,用户名,密码\r\n\"A\",\"b\"\r\nC 5\",d,\"e\"\"\"\r\n\r\n",
       {{"A", "b"}, {"C 5\"", "d", "e\""}}},
      {"tab-separated with quotes",
       "标题\t用户名\t密码\n\"a\tb\"\tc\"d\t\"e\"\"f\"\n\"x, y\"\t o\"k \t\"p\nq\"\n",
       {{"a\tb", "c\"d", "e\"f"}, {"x, y", "o\"k", "p\nq"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = read_table(EntryKind::Login, c.text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->rows, c.rows);
    EXPECT_EQ(t->unclosed_quote_line, std::nullopt);
  }
}

// The header's separators are counted with the same reading: a quote inside
// a header cell opens nothing, so the commas after it count.
TEST(PasteImport, HeaderSeparatorsCountedTheSameWay) {
  const auto t = read_table(EntryKind::Login, "标题 5\"\t名,用户名,密码,网址\na\tb,c,d,e.org\n");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->separator, ',');
  EXPECT_EQ(headers(*t), (std::vector<std::string>{"标题 5\"\t名", "用户名", "密码", "网址"}));
}

// A quote never closed, on each line in turn of a file whose other rows hold
// stray quotes: the line where the unfinished cell began is named, every row
// before it is read, nothing from it on becomes a cell.
TEST(PasteImport, AQuoteNeverClosedNamesTheLineItsCellBegan) {
  for (const char* eol : {"\n", "\r\n"}) {
    for (int open = 2; open <= 7; ++open) {
      SCOPED_TRACE(std::to_string(open) + (eol[0] == '\r' ? " CR LF" : " LF"));
      std::string text = std::string("标题,用户名,密码,备注") + eol;
      for (int line = 2; line <= 7; ++line) {
        const std::string n = std::to_string(line);
        if (line == open) {
          text += "\"Open quote " + n + ",user" + n + ",Pw-" + n + ",n" + eol;
        } else {
          text += "TV " + n + "\" 屏幕,user" + n + ",Pw-" + n + ",o\"k" + eol;
        }
      }
      const auto t = read_table(EntryKind::Login, text);
      ASSERT_TRUE(t.has_value());
      EXPECT_EQ(t->unclosed_quote_line, static_cast<std::size_t>(open));
      ASSERT_EQ(t->rows.size(), static_cast<std::size_t>(open - 2));
      for (std::size_t i = 0; i < t->rows.size(); ++i) {
        const std::string n = std::to_string(i + 2);
        EXPECT_EQ(t->rows[i],
                  (std::vector<std::string>{"TV " + n + "\" 屏幕", "user" + n, "Pw-" + n, "o\"k"}));
        EXPECT_EQ(t->row_lines[i], i + 2);
      }
      const auto results = many(EntryKind::Login, text);
      ASSERT_EQ(results.size(), t->rows.size() + 1);
      for (const auto& r : results) {
        for (int later = open; later <= 7; ++later)
          EXPECT_EQ(r.payload.notes.find("Pw-" + std::to_string(later)), std::string::npos);
      }
      EXPECT_EQ(*results.back().error, "第 " + std::to_string(open) +
                                           " 行有一个引号没有配对，从它开始到末尾的内容都没有导入。"
                                           "把这个引号补上或删掉，再识别一次。");
    }
  }
}

// A row whose cells cannot stand under their headers is refused whole, its
// line named, with nothing of it in any result; the rows around it go in.
TEST(PasteImport, RowsWhoseColumnsCannotBeTrustedAreRefusedWhole) {
  const std::string header = "标题,网址,用户名,密码,备注\n";
  const std::string before = "Before,https://a.example,alice,Pw-before,n\n";
  const std::string after = "After,https://z.example,zed,Pw-after,n\n";
  const struct {
    const char* name;
    std::string middle;
    std::string error;
  } cases[] = {
      {"more cells than the header", "Acme, Inc,https://acme.example,bob,Pw-bad,n\n",
       "第 3 行没有导入：格子比表头多，列对不上（多半是某一格里有没加引号的逗号）。"
       "改好这一行再识别一次。"},
      {"a line break in a one-line column",
       "\"Open,https://b.example,u1,Pw-bad,n\nSecond,https://c.example,u2,Pw-bad2,n\n"
       "Monitor 27\",https://d.example,u3,Pw-bad3,n\n",
       "第 3 行没有导入：「标题」这一格里有换行，它只该有一行（多半是引号没有配对）。"
       "改好这一行再识别一次。"},
      {"other rows swallowed into the notes",
       "T,https://b.example,u1,Pw-bad,\"note\nSecond,https://c.example,u2,Pw-bad2,n\n"
       "Third,https://d.example,u3,Pw-bad3,ends 27\"\n",
       "第 3 行没有导入：「备注」这一格里夹着像是整行的内容（多半是引号没有配对）。"
       "改好这一行再识别一次。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = many(EntryKind::Login, header + before + c.middle + after);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(field_text(rows[0], "password"), "Pw-before");
    EXPECT_EQ(field_text(rows[2], "password"), "Pw-after");
    EXPECT_EQ(rows[0].error, std::nullopt);
    EXPECT_EQ(rows[1].error, c.error);
    EXPECT_TRUE(rows[1].payload.fields.empty());
    EXPECT_TRUE(rows[1].payload.notes.empty());
    EXPECT_TRUE(rows[1].payload.title.empty());
    EXPECT_TRUE(rows[1].placed.empty() && rows[1].unplaced.empty());
  }
  // Tabs name the tab; a multi-line note with a few commas, or blank cells
  // past the header, are no reason to refuse.
  EXPECT_EQ(many(EntryKind::Login, "标题\t用户名\na\tb\tc\n")[0].error,
            "第 2 行没有导入：格子比表头多，列对不上（多半是某一格里有没加引号的制表符）。"
            "改好这一行再识别一次。");
  const auto fine =
      many(EntryKind::Login, header + "A,a.example,u,p,\"one, two\nthree, four\",,\n");
  ASSERT_EQ(fine.size(), 1u);
  EXPECT_EQ(fine[0].error, std::nullopt);
  EXPECT_EQ(fine[0].payload.notes, "one, two\nthree, four");
  const auto three_columns = many(EntryKind::Login, "标题,用户名,备注\nA,u,\"x, y, z\nmore\"\n");
  ASSERT_EQ(three_columns.size(), 1u);
  EXPECT_EQ(three_columns[0].payload.notes, "x, y, z\nmore");
}

// A secret column's value that a check refuses is kept in the sealed notes
// with its reason, and the search text, stored in the clear, leaves it out.
TEST(PasteImport, ARefusedSecretStaysOutOfTheSearchText) {
  const auto rows =
      many(EntryKind::Login, "标题,用户名,密码,网址\nMail,bob,用户名: Pw-nested,mail\n");
  ASSERT_EQ(rows.size(), 1u);
  const auto& p = rows[0].payload;
  EXPECT_EQ(p.notes,
            "密码: 用户名: Pw-nested（这一行右边本身是一个「标签: 值」，多半是粘贴串行了）\n"
            "网址: mail（`mail` 不像一个网址（没有域名，或者中间有空格））");
  EXPECT_EQ(p.search_blob(),
            "mail\n网址: mail（`mail` 不像一个网址（没有域名，或者中间有空格））\nbob");
}

// A header the label lookup reads past a separator in ("取\t款密码" is the
// PIN's label) still names a secret column: its second value, kept in the
// notes as already filled, stays out of the search text too.
TEST(PasteImport, ARepeatedSecretColumnWithASeparatorInItsHeaderStaysOutOfTheSearchText) {
  const auto rows =
      many(EntryKind::Bank, "开户行,取\t款密码,取\t款密码,备注\n招商银行,135790,工资卡密码,n\n");
  ASSERT_EQ(rows.size(), 1u);
  const auto& p = rows[0].payload;
  EXPECT_EQ(p.notes, "n\n取\t款密码: 工资卡密码（这一格已经填过了）");
  EXPECT_EQ(p.search_blob().find("工资卡密码"), std::string::npos) << p.search_blob();
}

TEST(PasteImport, ShortRowsAndBlankRows) {
  const std::string text = "用户名,密码,网址\r\nalice\r\n,,\r\n\r\nbob,pw\r\n";
  const auto rows = many(EntryKind::Login, text);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].placed, (std::vector<Placed>{{"username", "用户名", "alice"}}));
  EXPECT_EQ(field_text(rows[1], "password"), "pw");  // CR trimmed away
  EXPECT_TRUE(many(EntryKind::Login, "用户名,密码\n").empty());
}

TEST(PasteImport, ColumnsIntoNotes) {
  const auto rows = many(EntryKind::Login,
                         "标题,备注,颜色,密码,用户名,用户名\n"
                         "Mail,personal,blue,***,u1,u2\n");
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  EXPECT_EQ(r.payload.title, "Mail");
  EXPECT_EQ(r.payload.notes,
            "personal\n颜色: blue\n用户名: u2（这一格已经填过了）\n"
            "密码: ***（看起来是占位符，不是真的值）");
  EXPECT_EQ(r.unplaced, (std::vector<Unplaced>{{"密码: ***", "看起来是占位符，不是真的值"}}));
  EXPECT_EQ(field_text(r, "username"), "u1");
}

// Whatever a later column would replace stays in the notes.
TEST(PasteImport, ReplacedCellsAreKeptInNotes) {
  const auto rows = many(EntryKind::Login,
                         "标题,名称,备注,说明,标签,tags,用户名\n"
                         "A,B,n1,n2,x,y,u,,\n");
  ASSERT_EQ(rows.size(), 1u);
  const auto& p = rows[0].payload;
  EXPECT_EQ(p.title, "B");
  EXPECT_EQ(p.tags, std::vector<std::string>{"y"});
  EXPECT_EQ(p.notes,
            "n2\n标题: A（这一格已经填过了）\n备注: n1（这一格已经填过了）\n"
            "标签: x（这一格已经填过了）");
}

TEST(PasteImport, YesNoStoredAsTheCheckReadIt) {
  const auto rows =
      many(EntryKind::Cdkey, "CDKEY,已兑换,产品\nK-1,#yes,G\nK-2,未 使用,G\nK-3,maybe,G");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].payload.fields.at("redeemed"), FieldValue::boolean(true));
  EXPECT_EQ(rows[1].payload.fields.at("redeemed"), FieldValue::boolean(false));
  EXPECT_EQ(rows[2].payload.fields.count("redeemed"), 0u);
  EXPECT_EQ(rows[2].unplaced.at(0).reason, "「是否已兑换」这一格只能填是/否，「maybe」认不出来");
}

// A blank first row (an empty spreadsheet row) does not hide the header.
TEST(PasteImport, BlankRowAboveHeader) {
  for (std::string_view text : {"\t\n用户名\t密码\nquobe\tpw", ",,\n用户名,密码\nquobe,pw"}) {
    const auto rows = many(EntryKind::Login, text);
    ASSERT_EQ(rows.size(), 1u) << text;
    EXPECT_EQ(field_text(rows[0], "username"), "quobe") << text;
    EXPECT_EQ(field_text(rows[0], "password"), "pw") << text;
  }
}

TEST(PasteImport, BlocksFallback) {
  const std::string text =
      "主机: 10.0.0.1\n端口: 22\n用户名: root\n\n"
      "标题: 随手记\n\n\r\n"
      "开户行: 招商银行\r\n卡号: 6222\n";
  const auto rows = many(EntryKind::Login, text);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows)
    EXPECT_EQ(r.payload.kind, EntryKind::Login);
  EXPECT_EQ(rows[0].suggested_kind, EntryKind::Server);
  EXPECT_EQ(rows[1].suggested_kind, std::nullopt);
  EXPECT_EQ(rows[1].payload.title, "随手记");
  EXPECT_EQ(rows[2].suggested_kind, EntryKind::Bank);

  // A single block is parsed from the text exactly as passed.
  const std::string one = "\n\n用户名: a\n备注: x\n\n";
  const auto single = many(EntryKind::Login, one);
  ASSERT_EQ(single.size(), 1u);
  auto direct = parse(EntryKind::Login, "", one);
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(single[0].payload, direct->payload);

  const auto empty = many(EntryKind::Login, "");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].needs_title);
}

TEST(PasteImport, ColumnTargetAndFromCells) {
  EXPECT_EQ(column_target(EntryKind::Server, "IP"), LabelTarget::field("host", "主机 / IP"));
  EXPECT_EQ(column_target(EntryKind::Server, "颜色"), std::nullopt);
  const Column cols[] = {{"主机", LabelTarget::field("host", "主机 / IP")},
                         {"端口", LabelTarget::field("port", "端口")}};
  const std::string cells[] = {" 10.0.0.2 ", "70000"};
  const auto r = from_cells(EntryKind::Server, cols, cells);
  EXPECT_EQ(r.payload.title, "10.0.0.2");
  EXPECT_EQ(r.unplaced, (std::vector<Unplaced>{{"端口: 70000", "端口 70000 不在 1–65535 之间"}}));
}

TEST(PasteImport, WideHeaderWithShortRowsStaysLinear) {
  // Walking the whole header for every short row would be 1e8 steps here.
  std::string text = "用户名,密码";
  for (int i = 0; i < 30000; ++i)
    text += ",c";
  text += "\n";
  for (int i = 0; i < 3000; ++i)
    text += "u\n";
  const auto rows = many(EntryKind::Login, text);
  ASSERT_EQ(rows.size(), 3000u);
  EXPECT_EQ(field_text(rows.back(), "username"), "u");
}

}  // namespace
}  // namespace tuq::entry::paste
