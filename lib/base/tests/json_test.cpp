#include "tuq/base/json.hpp"

#include <gtest/gtest.h>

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
  EXPECT_EQ(broken.error().message.rfind("invalid JSON at byte ", 0), 0u);
  // Values keep their types and order.
  auto v = parse(R"({"s":"x","l":[1,-2,2.5,true,null,{"k":"v"}]})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->dump(), R"({"l":[1,-2,2.5,true,null,{"k":"v"}],"s":"x"})");
}

// The library's lexer ends its input at a NUL byte; the reader does not.
TEST(StrictJson, RefusesANulByteAnywhere) {
  using namespace std::string_literals;
  for (const std::string& text : {"1\0"s, "{\"a\":1}\0{\"b\":2}"s, "{\"a\":\"x\0y\"}"s, "\0"s}) {
    auto r = parse(text);
    ASSERT_FALSE(r.ok()) << text.size();
    EXPECT_EQ(r.error().message.rfind("invalid JSON at byte ", 0), 0u) << r.error().message;
  }
}

TEST(StrictJson, SyntaxErrorsDoNotQuoteTheText) {
  // A truncated answer may end inside a token; the error must not repeat it.
  auto r = parse(R"({"token":"s3cr3t-tok)");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.find("s3cr3t"), std::string::npos) << "leaked";
  EXPECT_EQ(r.error().message.rfind("invalid JSON at byte ", 0), 0u);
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
