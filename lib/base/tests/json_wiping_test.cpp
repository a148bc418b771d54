/*
 * Checks that wiping empties strings in place while keys, numbers and nesting stay, and that the
 * wiping writer yields the same text as dump() or an error free of the value's bytes.
 */
#include "tuq/base/json_wiping.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tuq::json {
namespace {

// Deeper than any thread's stack would take one frame per level.
constexpr std::size_t kDeep = 200000;

TEST(JsonWiping, WipesStringsAtAnyDepth) {
  auto parsed =
      parse(std::string(kDeep, '[') + R"("secret-at-the-bottom")" + std::string(kDeep, ']'));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  wipe_strings(*parsed);
  const Json* v = &*parsed;
  // A loop, because one call per level would overflow the stack; it stops at the innermost string.
  while (v->is_array())
    v = &v->at(0);
  EXPECT_EQ(*v, "");

  OrderedJson mixed = {{"a", {"x", {{"b", "y"}}}}, {"n", 1}};
  wipe_strings(mixed);
  EXPECT_EQ(mixed.dump(), R"({"a":["",{"b":""}],"n":1})");
}

TEST(JsonWiping, WritesCompactText) {
  OrderedJson doc = {{"z", "long text " + std::string(3000, 'p')}, {"a", {1, true, nullptr}}};
  auto text = write_wiping(doc);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->str(), doc.dump());
  EXPECT_EQ(write_wiping(Json{{"b", 1}, {"a", "x"}})->str(), R"({"a":"x","b":1})");
}

TEST(JsonWiping, WriteFailureQuotesNoByteOfTheValue) {
  // FF and FE never occur in valid UTF-8, so writing must fail.
  auto failed = write_wiping(Json{{"password", "pass\xff\xfeword"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "含有不是 UTF-8 的字节");
}

}  // namespace
}  // namespace tuq::json
