#include "shell/answer_reuse.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "freed_memory/freed_memory_probe.hpp"
#include "shell/answer_bytes.hpp"
#include "shell/json_array_elements.hpp"
#include "support/listing_page.hpp"
#include "tuq/base/json.hpp"
#include "tuq/base/wipe.hpp"

namespace tuq::desktop {
namespace {

// ---- the array's elements ----

struct ElementsCase {
  const char* text;
  std::vector<std::string> elements;  // empty: not such an array
};

std::vector<std::string> elements_of(const std::string& text) {
  std::vector<std::string> out;
  if (auto found = json_array_elements(text)) {
    for (const ElementRange& e : *found)
      out.push_back(text.substr(e.begin, e.end - e.begin));
  }
  return out;
}

TEST(JsonArrayElements, SplitsAtTheTopLevelCommasOnly) {
  const ElementsCase cases[] = {
      {R"([1])", {"1"}},
      {R"([{"a":1},{"b":[2,3]}])", {R"({"a":1})", R"({"b":[2,3]})"}},
      {R"(["x,y","],[",{"q":"}"}])", {R"("x,y")", R"("],[")", R"({"q":"}"})"}},
      {R"(["a\"],[\"b","c\\",3])", {R"("a\"],[\"b")", R"("c\\")", "3"}},
      {R"(["\\\"",{"k":"\\"}])", {R"("\\\"")", R"({"k":"\\"})"}},
      {R"([[],[[]],{}])", {"[]", "[[]]", "{}"}},
      {R"(["栖云,","😀"])", {R"("栖云,")", R"("😀")"}},
      // Not such an array: nothing to reuse.
      {R"([])", {}},
      {R"({"a":[1,2]})", {}},
      {R"( [1,2])", {}},
      {R"([1,2] )", {}},
      {R"([1,,2])", {}},
      {R"([1,2,])", {}},
      {R"([1,"2])", {}},
      {R"([1,{"a":2])", {}},
      {R"([1]],[2])", {}},
      {R"("[1,2]")", {}},
  };
  for (const ElementsCase& c : cases) {
    EXPECT_EQ(elements_of(c.text), c.elements) << c.text;
  }
}

using testing::ListingPage;

// A listing row of the command layer's shape, with the given title.
std::string row(int n, const std::string& title) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", n);
  return std::string(R"({"uuid":")") + uuid + R"(","kind":"login","kind_label":"登录","title":)" +
         json::Json(title).dump() +
         R"(,"subtitle":null,"website":null,"favorite":false,"status":null,"sync_state":"synced","deleted":false,"created_at":1,"updated_at":2})";
}

std::string listing(const std::vector<std::string>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    out += rows[i];
  }
  return out + "]";
}

std::vector<std::string> rows_titled(int count, const std::string& prefix) {
  std::vector<std::string> rows;
  for (int i = 0; i < count; ++i)
    rows.push_back(row(i, prefix + std::to_string(i)));
  return rows;
}

// Each reply as the page reads it: the text the command wrote.
struct Exchange {
  AnswerReuse host;
  ListingPage page;

  std::string send(const std::string& answer, std::optional<std::uint64_t> held = std::nullopt) {
    last_reply = host.encode(answer, held.value_or(page.newest()));
    auto text = page.text_of(last_reply);
    EXPECT_TRUE(text.has_value()) << last_reply.substr(0, 80);
    // A listing the page keeps or puts together is handed over in ASCII.
    EXPECT_EQ(text.value_or(""), last_reply.starts_with('#') ? ascii_json(answer) : answer);
    return last_reply.substr(0, 2);
  }
  std::string last_reply;
};

constexpr int kRows = 600;  // above the size below which answers go as they are

TEST(AnswerReuse, SmallAnswersAndOtherShapesGoAsTheyAre) {
  Exchange x;
  EXPECT_EQ(x.send(listing(rows_titled(3, "a"))), "[{");
  EXPECT_EQ(x.send(R"({"big":")" + std::string(kSmallestReusedAnswer, 'x') + R"("})"), "{\"");
  EXPECT_EQ(x.host.reference_id(), 0u);
}

TEST(AnswerReuse, TextsThatAreNotUtf8AreSentAsTheyAre) {
  Exchange x;
  // Its ASCII form could not be written: it goes whole, and is kept by none.
  std::string broken = listing(rows_titled(kRows, "a"));
  broken[broken.size() / 2] = '\xff';
  EXPECT_EQ(x.send(broken), "[{");
  EXPECT_EQ(x.host.reference_id(), 0u);
  auto rows = rows_titled(kRows, "a");
  EXPECT_EQ(x.send(listing(rows)), "#C");
  // Nor can a row that differs and is not UTF-8 be written out.
  rows[9] = row(9, "b") + "x";
  rows[9].back() = '\xff';
  EXPECT_EQ(x.send(listing(rows)), "[{");
  EXPECT_EQ(x.host.reference_id(), 1u);
}

// A row with every value the command writes: a status with and without an
// end, a game's account, a website, the marks, dates of any sign.
std::string full_row(int n, bool favorite, const std::string& status, const std::string& state) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", n);
  return std::string(R"({"uuid":")") + uuid +
         R"(","kind":"game","kind_label":"游戏","title":"龙 \"引号\" \\ )" + std::to_string(n) +
         R"(","subtitle":"玩家😀","website":"https://例子.cn/a?b=1","favorite":)" +
         (favorite ? "true" : "false") + R"(,"status":)" + status + R"(,"sync_state":")" + state +
         R"(","deleted":)" + (n % 2 ? "true" : "false") + R"(,"created_at":-)" + std::to_string(n) +
         R"(,"updated_at":0})";
}

TEST(CompactListing, RowsOfTheCommandsShapeGoCompactAndComeBackAsTheirText) {
  const std::string statuses[] = {
      "null",
      R"({"kind":"temporary_ban","label":"临时封禁","until":1797000000000})",
      R"({"kind":"permanent_ban","label":"永久封禁","until":null})",
  };
  std::vector<std::string> rows;
  for (int i = 0; i < kRows; ++i)
    rows.push_back(full_row(i, i % 3 == 0, statuses[i % 3], i % 5 ? "synced" : "dirty"));
  Exchange x;
  EXPECT_EQ(x.send(listing(rows)), "#C");
  // Only the keys and the repeated words go.
  const std::string plain = listing(rows_titled(kRows, "Bazaar "));
  const std::string sent = AnswerReuse().encode(plain, 0);
  EXPECT_LT(sent.size() * 2, ascii_json(plain).size());
}

TEST(CompactListing, ARowOfAnotherShapeSendsTheListingAsItIs) {
  const std::string odd_rows[] = {
      // a key missing, one more, two in another order, a number where a
      // string stands, a mark that is no boolean
      R"({"uuid":"x","kind":"login","kind_label":"登录","title":"t","subtitle":null,"website":null,"favorite":false,"status":null,"sync_state":"synced","deleted":false,"created_at":1})",
      R"({"uuid":"x","kind":"login","kind_label":"登录","title":"t","subtitle":null,"website":null,"favorite":false,"status":null,"sync_state":"synced","deleted":false,"created_at":1,"updated_at":2,"more":1})",
      R"({"kind":"login","uuid":"x","kind_label":"登录","title":"t","subtitle":null,"website":null,"favorite":false,"status":null,"sync_state":"synced","deleted":false,"created_at":1,"updated_at":2})",
      R"({"uuid":"x","kind":"login","kind_label":"登录","title":7,"subtitle":null,"website":null,"favorite":false,"status":null,"sync_state":"synced","deleted":false,"created_at":1,"updated_at":2})",
      R"({"uuid":"x","kind":"login","kind_label":"登录","title":"t","subtitle":null,"website":null,"favorite":0,"status":null,"sync_state":"synced","deleted":false,"created_at":1,"updated_at":2})",
      R"({"uuid":"x","kind":"login","kind_label":"登录","title":"t","subtitle":null,"website":null,"favorite":false,"status":{"kind":"normal"},"sync_state":"synced","deleted":false,"created_at":1,"updated_at":2})",
      R"({"uuid":"x","kind":"login","kind_label":"登录","title":"t","subtitle":null,"website":null,"favorite":false,"status":null,"sync_state":"synced","deleted":false,"created_at":01,"updated_at":2})",
  };
  for (const std::string& odd : odd_rows) {
    SCOPED_TRACE(odd);
    auto rows = rows_titled(kRows, "a");
    rows[kRows / 2] = odd;
    Exchange x;
    EXPECT_EQ(x.send(listing(rows)), "#R");
  }
}

struct AsciiCase {
  const char* text;
  const char* ascii;
};

TEST(AsciiJson, WritesEveryOtherCharacterAsAnEscapeOfTheSameValue) {
  const AsciiCase cases[] = {
      {R"(["plain",1,{"a":null}])", R"(["plain",1,{"a":null}])"},
      {"[\"登录\"]", R"(["\u767b\u5f55"])"},
      {"[\"é\",\"\u00ff\"]", R"(["\u00e9","\u00ff"])"},
      {"[\"😀𝄞\"]", R"(["\ud83d\ude00\ud834\udd1e"])"},
      {"[\"\u0080\u07ff\u0800\uffff\U00010000\U0010ffff\"]",
       R"(["\u0080\u07ff\u0800\uffff\ud800\udc00\udbff\udfff"])"},
      // Escapes already written stay as they are.
      {R"(["\u0001\"\\é"])", R"(["\u0001\"\\\u00e9"])"},
      {"{\"键\":\"值 \u2028\"}", R"({"\u952e":"\u503c \u2028"})"},
  };
  for (const AsciiCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string ascii = ascii_json(c.text);
    EXPECT_EQ(ascii, c.ascii);
    auto before = json::parse(c.text);
    auto after = json::parse(ascii);
    ASSERT_TRUE(before.ok() && after.ok());
    EXPECT_EQ(*before, *after);
  }
}

TEST(AnswerReuse, ListingsComeAsPiecesOfTheOneSentWhole) {
  Exchange x;
  const auto all = rows_titled(kRows, "标题 ");
  EXPECT_EQ(x.send(listing(all)), "#C");
  EXPECT_EQ(x.send(listing(all)), "#=");
  EXPECT_EQ(x.last_reply, "#=1");

  // A keyword's matches: runs of the rows, a few of them.
  std::vector<std::string> some;
  for (int i = 0; i < kRows; ++i) {
    if (i % 10 != 3) some.push_back(all[i]);
  }
  EXPECT_EQ(x.send(listing(some)), "#S");
  EXPECT_LT(x.last_reply.size(), 2000u);

  // An entry saved, one deleted, one new, the order changed: the rows that
  // differ are written out.
  auto changed = all;
  changed[5] = row(5, "改过的 \"标题\" \\ \x01 😀");
  changed.erase(changed.begin() + 100);
  changed.insert(changed.begin() + 7, row(9999, "新的"));
  std::swap(changed[300], changed[400]);
  EXPECT_EQ(x.send(listing(changed)), "#S");
  EXPECT_EQ(x.host.reference_id(), 1u);
}

// A listing holds entry titles, and its text goes out in a larger form
// (Chinese in escapes): no buffer outgrown on the way, no temporary of a row
// written out, goes back to the heap still holding a title.
TEST(AnswerReuse, AListingSentWholeOrInPiecesLeavesNoTitleInFreedMemory) {
  const std::string needle = "probe-title-93f1c2";
  // The rows are made with a stand-in of the title's length, put in place
  // afterwards: the temporaries that make them must not leave the title in
  // freed memory before the probe looks.
  const std::string stand_in(needle.size(), 'Q');
  const auto put_needle = [&](std::string& text) {
    for (std::size_t at = text.find(stand_in); at != std::string::npos;
         at = text.find(stand_in, at)) {
      text.replace(at, needle.size(), needle);
    }
  };
  auto rows = rows_titled(kRows, "很长的中文标题，转义以后比原文长出一倍 ");
  rows[0] = row(0, stand_in);
  std::string whole = listing(rows);
  rows[0] = row(0, stand_in + " 改过");
  rows[1] = row(1, "第二条 " + stand_in);
  std::string pieces = listing(rows);
  put_needle(whole);
  put_needle(pieces);
  AnswerReuse host;
  for (const bool in_pieces : {false, true}) {
    SCOPED_TRACE(in_pieces ? "in pieces" : "whole");
    tuq::testing::FreedMemoryProbe probe(needle);
    std::string sent = in_pieces ? host.encode(pieces, 1) : host.encode(whole, 0);
    ASSERT_TRUE(sent.starts_with(in_pieces ? "#S" : "#C"));
    EXPECT_NE(sent.find(needle), std::string::npos);
    wipe(sent);  // as the web view's bytes are when it lets them go
    EXPECT_FALSE(probe.seen());
  }
  wipe(whole);
  wipe(pieces);
  for (std::string& r : rows)
    wipe(r);
}

TEST(AnswerBytes, AreWipedWhenTheWebViewLetsThemGo) {
  const std::string needle = "probe-password-51ab77";
  std::string text = R"({"value":")" + std::string(200, 'x') + needle + R"("})";
  tuq::testing::FreedMemoryProbe probe(needle);
  GBytes* bytes = answer_bytes(std::move(text));
  ASSERT_NE(bytes, nullptr);
  g_bytes_unref(bytes);
  EXPECT_FALSE(probe.seen());
}

TEST(AnswerReuse, AListingMostlyNewIsSentWholeAndBecomesTheReference) {
  Exchange x;
  EXPECT_EQ(x.send(listing(rows_titled(kRows, "a"))), "#C");
  EXPECT_EQ(x.send(listing(rows_titled(kRows, "b"))), "#C");
  EXPECT_EQ(x.host.reference_id(), 2u);
  EXPECT_EQ(x.send(listing(rows_titled(kRows, "b"))), "#=");
  EXPECT_EQ(x.last_reply, "#=2");
}

TEST(AnswerReuse, OnlyTheReferenceThePageHoldsIsUsed) {
  Exchange x;
  const std::string a = listing(rows_titled(kRows, "a"));
  const std::string b = listing(rows_titled(kRows, "b"));
  EXPECT_EQ(x.send(a), "#C");
  // Two requests sent together while the page held 1: the first answer
  // replaces the reference, the second is sent whole and replaces nothing.
  EXPECT_EQ(x.send(b, 1), "#C");
  EXPECT_EQ(x.send(a, 1), "[{");
  EXPECT_EQ(x.host.reference_id(), 2u);
  // A page that holds none (it was loaded again) gets a reference of its own.
  EXPECT_EQ(x.send(a, 0), "#C");
  EXPECT_EQ(x.host.reference_id(), 3u);
  // An id the host never sent, or no longer has, reuses nothing.
  EXPECT_EQ(x.send(a, 77), "[{");
  EXPECT_EQ(x.host.reference_id(), 3u);

  x.host.forget();
  EXPECT_EQ(x.host.reference_id(), 0u);
  EXPECT_EQ(x.send(a, 3), "[{");
  // Ids are never used again.
  EXPECT_EQ(x.send(a, 0), "#C");
  EXPECT_EQ(x.host.reference_id(), 4u);
}

TEST(AnswerReuse, EveryPieceWorkPutsBackTheTextItStandsFor) {
  // Rows with the characters that matter to the pieces: UTF-16 pairs,
  // quotes and escapes, commas and brackets inside strings, duplicates.
  const std::vector<std::string> titles = {
      "plain", "栖云", "😀😀", "a,b", "],[", "\"}", "\\", "\\\"", "\t\n", "𝄞x",
  };
  std::mt19937 random(20261217);
  for (int round = 0; round < 40; ++round) {
    Exchange x;
    std::vector<std::string> base;
    for (int i = 0; i < kRows; ++i) {
      base.push_back(row(i % 550, titles[random() % titles.size()] + std::to_string(i % 550)));
    }
    x.send(listing(base));
    for (int step = 0; step < 6; ++step) {
      std::vector<std::string> next;
      for (const std::string& r : base) {
        const unsigned roll = random() % 100;
        if (roll < 8) continue;  // not matched
        if (roll < 11) next.push_back(row(7000 + step, titles[roll % titles.size()]));  // new
        next.push_back(r);
      }
      if (step % 3 == 2) std::shuffle(next.begin(), next.end(), random);
      x.send(listing(next));
    }
  }
}

}  // namespace
}  // namespace tuq::desktop
