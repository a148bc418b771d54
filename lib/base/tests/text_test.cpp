/*
 * Pins down the text helpers on UTF-8 input: trimming, lower-casing, counting and integer parsing.
 * The trim and integer cases run from tables, and a failure prints its input.
 */
#include "tuq/base/text.hpp"

#include <gtest/gtest.h>

namespace tuq::text {
namespace {

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\xE3\x80\x80"
       "名字"
       "\xE3\x80\x80",
       "名字"},                    // U+3000
      {"\xC2\xA0x\xC2\xA0", "x"},  // U+00A0
      {"\t\r\n x \x0B\x0C", "x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is not white space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // U+FEFF neither
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},  // U+2028, U+2029
      {"\xC2\x85x", "x"},                  // U+0085
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_TRUE(is_blank(" \xE3\x80\x80\t"));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));
}

TEST(Text, WhiteSpaceHasExactly25CodePoints) {
  int n = 0;
  // Walks the whole code space, surrogates included, so one extra or one missing code point
  // changes the count.
  for (char32_t c = 0; c < 0x110000; ++c)
    n += is_white_space(c) ? 1 : 0;
  EXPECT_EQ(n, 25);
}

TEST(Text, ToLowerIsFullUnicodeMapping) {
  EXPECT_EQ(to_lower("Alice"), "alice");
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  // This sigma starts the word, so it does not take the final form.
  EXPECT_EQ(to_lower("ΣΑ"), "σα");
  EXPECT_EQ(to_lower("İ"), "i\xCC\x87");  // one character becomes two
  EXPECT_EQ(to_lower("工作ABC"), "工作abc");
}

TEST(Text, ScalarCount) {
  EXPECT_EQ(scalar_count(""), 0u);
  // Eight bytes (1 + 3 + 4) hold three scalars.
  EXPECT_EQ(scalar_count("a工😀"), 3u);
  EXPECT_EQ(scalar_count("\xFF"), 1u);
}

TEST(Text, StrictI64) {
  // Numbers out of range give no value and are not clamped. The lower limit's magnitude is one
  // above INT64_MAX, so reading the digits as a positive int64 and then negating would lose it.
  struct Case {
    const char* in;
    std::optional<std::int64_t> out;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-7", -7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"١", std::nullopt},  // non-ASCII digit
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_i64(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tuq::text
