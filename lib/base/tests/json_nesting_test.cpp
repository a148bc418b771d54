#include "tuq/base/json_nesting.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tuq::json {
namespace {

TEST(JsonNesting, IsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    int limit;
    bool deeper;
  };
  const std::string deep = std::string(70000, '[') + std::string(70000, ']');
  const Case cases[] = {
      {"1", 0, false},
      {"[]", 0, true},
      {"[]", 1, false},
      {R"({"a":[{"b":{}}]})", 4, false},
      {R"({"a":[{"b":{}}]})", 3, true},
      {"[[],[],[]]", 2, false},  // siblings do not add up
      {R"({"s":"[[[[{{{{"})", 1, false},
      {R"({"s":"\"[[[["})", 1, false},  // an escaped quote does not end the string
      {R"({"s":"\\"}[[[)", 2, true},    // an escaped backslash does not escape the quote
      {"]]]][[", 1, true},              // stray closers do not lower the count below zero
      {deep, 64, true},
      {"{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}", 64, true},
      {"{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}", 64, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nests_deeper_than(c.text, c.limit), c.deeper)
        << c.text.substr(0, 40) << " " << c.limit;
  }
}

}  // namespace
}  // namespace tuq::json
