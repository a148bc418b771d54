#include "tuq/base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tuq::json {
namespace {

TEST(StrictJson, RefusesRepeatedKeysAtAnyDepth) {
  EXPECT_TRUE(parse(R"({"a":1,"b":{"a":2}})").ok());
  auto top = parse(R"({"a":1,"a":2})");
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error().message, "duplicate field `a`");
  auto nested = parse(R"({"x":[{"k":1,"k":1}]})");
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().message, "duplicate field `k`");
  EXPECT_FALSE(parse("").ok());
  EXPECT_FALSE(parse("{} x").ok());
}

TEST(StrictJson, RepeatedKeysWhateverTheirValues) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"a":{"b":1},"c":{"b":2}})", nullptr},
      {R"([{"a":1},{"a":2}])", nullptr},
      {R"({"a":1,"b":2,"a":3,"b":4})", "duplicate field `a`"},
      // The repeated member's own value repeats a key, and is an array.
      {R"({"a":1,"a":{"b":[1,{"c":1,"c":2}],"b":2},"z":0})", "duplicate field `a`"},
      {R"({"o":{"x":[1,2],"x":[3]}})", "duplicate field `x`"},
      {R"({"":1,"":2})", "duplicate field ``"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
  // A syntax error after a repeated key is still what is reported.
  auto broken = parse(R"({"a":1,"a":2,)");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message.rfind("不是合法的 JSON（第 ", 0), 0u);
  // Values keep their types and order.
  auto v = parse(R"({"s":"x","l":[1,-2,2.5,true,null,{"k":"v"}]})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->dump(), R"({"l":[1,-2,2.5,true,null,{"k":"v"}],"s":"x"})");
}

// The JSON library's lexer ended its input at a NUL byte; no JSON text holds
// one, wherever it stands.
TEST(StrictJson, RefusesANulByteAnywhere) {
  using namespace std::string_literals;
  for (const std::string& text : {"1\0"s, "{\"a\":1}\0{\"b\":2}"s, "{\"a\":\"x\0y\"}"s, "\0"s}) {
    auto r = parse(text);
    ASSERT_FALSE(r.ok()) << text.size();
    EXPECT_EQ(r.error().message.rfind("不是合法的 JSON（第 ", 0), 0u) << r.error().message;
  }
}

TEST(StrictJson, SyntaxErrorsDoNotQuoteTheText) {
  // A truncated answer may end inside a token; the error must not repeat it.
  auto r = parse(R"({"token":"s3cr3t-tok)");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.find("s3cr3t"), std::string::npos) << "leaked";
  EXPECT_EQ(r.error().message.rfind("不是合法的 JSON（第 ", 0), 0u);
}

// What the reader takes, and the value it gives, with the kind of each
// number as the JSON library would have kept it.
TEST(StrictJson, TakesWhatTheGrammarAllows) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    Json want;
  };
  const Case cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u4E91\uD83D\uDE00")", "\u00e9\u4e91\U0001F600"},
      {R"("\u0000")", "\0"s},
      // Every length of UTF-8 sequence at the edges of its range.
      {"\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\"",
       "\u0080\u07ff\u0800\ud7ff\ue000\uffff"},
      {"\"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"", "\U00010000\U0010FFFF"},
      {"\xEF\xBB\xBF{}", Json::object()},  // a byte order mark first, as before
      {" \t\r\n[ 1 , { } , [ ] ]\n", Json::array({1u, Json::object(), Json::array()})},
      {"0", Json(0u)},
      {"-0", Json(std::int64_t{0})},
      {"18446744073709551615", Json(std::uint64_t{18446744073709551615u})},
      {"-9223372036854775808", Json(std::numeric_limits<std::int64_t>::min())},
      {"18446744073709551616", Json(18446744073709551616.0)},
      {"-9223372036854775809", Json(-9223372036854775809.0)},
      {"2.5", Json(2.5)},
      {"1E+2", Json(100.0)},
      {"-1.5e-3", Json(-0.0015)},
      {"1e-400", Json(0.0)},
      {"0.1", Json(0.1)},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.want) << c.text;
    EXPECT_EQ(r->type(), c.want.type()) << c.text;
  }
  auto negative_zero = parse("-0.0");
  ASSERT_TRUE(negative_zero.ok());
  EXPECT_TRUE(std::signbit(negative_zero->get<double>()));
}

// What it refuses, and the byte it names (counted from 1; one past the end
// when the text stops short), as the JSON library named it.
TEST(StrictJson, RefusesWhatTheGrammarDoesNot) {
  struct Case {
    std::string text;
    int byte;
  };
  const Case cases[] = {
      {"", 1},
      {" ", 2},
      {"[1]]", 4},
      {"[1,]", 4},
      {"[1 2]", 4},
      {"{\"a\" 1}", 6},
      {"{\"a\":1,}", 8},
      {"{,}", 2},
      {"{1:2}", 2},
      {"{\"a\"}", 5},
      {"{\"a\":", 6},
      {"[", 2},
      {"'a'", 1},
      {"01", 2},
      {"-", 2},
      {"1.", 3},
      {".5", 1},
      {"1e+", 4},
      {"+1", 1},
      {"0x10", 2},
      {"NaN", 1},
      {"-Infinity", 2},
      {"1e400", 1},  // no double holds it
      {"-1e400", 1},
      {"tru", 4},
      {"True", 1},
      {"[1]//c", 4},  // no comments
      {"/*c*/[1]", 1},
      {"\"abc", 5},
      {"\"a\tb\"", 3},  // a control character unescaped
      {R"("\x")", 3},
      {R"("\u12")", 6},
      {R"("\ud800")", 8},  // a high surrogate alone
      {R"("\ud800\u0041")", 13},
      {R"("\udc00")", 7},   // a low one alone
      {"\"\xC0\x80\"", 2},  // overlong
      {"\"\xE0\x80\x80\"", 3},
      {"\"\xF0\x80\x80\x80\"", 3},
      {"\"\xED\xA0\x80\"", 3},      // a surrogate written in UTF-8
      {"\"\xF4\x90\x80\x80\"", 3},  // past U+10FFFF
      {"\"\xC3\"", 3},              // cut short
      {"\"\xC3", 3},
      {"\"\x80\"", 2},
      {"\"\xFF\"", 2},
      {"\xEF\xBB", 1},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, invalid_json_text(c.byte)) << c.text;
  }
}

// Nesting is kept on the reader's own stack: a hostile answer's depth does
// not reach the thread's.
TEST(StrictJson, ReadsDeepNestingWithoutRecursion) {
  constexpr int kDepth = 200'000;
  std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  auto deep = parse(arrays);
  ASSERT_TRUE(deep.ok());
  std::string objects;
  for (int i = 0; i < kDepth; ++i)
    objects += "{\"a\":";
  objects += "1" + std::string(kDepth, '}');
  auto deep_objects = parse(objects);
  ASSERT_TRUE(deep_objects.ok());
  arrays.pop_back();
  EXPECT_EQ(parse(arrays).error().message, invalid_json_text(arrays.size() + 1));
}

TEST(StrictJson, ObjectReaderMessages) {
  auto v = parse(R"({"s":"x","n":5,"f":1.5,"z":null,"b":true,"big":18446744073709551615})");
  ASSERT_TRUE(v.ok());
  auto r = ObjectReader::of(*v);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r->string("s"), "x");
  EXPECT_EQ(r->string("missing").error().message, "missing field `missing`");
  EXPECT_FALSE(r->string("z").ok());
  EXPECT_FALSE(r->string("n").ok());
  EXPECT_EQ(*r->i64("n"), 5);
  EXPECT_FALSE(r->i64("f").ok());
  EXPECT_FALSE(r->i64("big").ok());
  EXPECT_FALSE(r->i64_in("n", 6, 10).ok());
  EXPECT_FALSE(r->opt_string("z")->has_value());
  EXPECT_FALSE(r->opt_string("absent")->has_value());
  EXPECT_TRUE(*r->boolean("b"));
  EXPECT_TRUE(r->refuse_unknown({"s", "n", "f", "z", "b", "big"}).ok());
  EXPECT_EQ(r->refuse_unknown({"s"}).error().message.rfind("unknown field `", 0), 0u);
  EXPECT_FALSE(ObjectReader::of(Json::array()).ok());
}

}  // namespace
}  // namespace tuq::json
