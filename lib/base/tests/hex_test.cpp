/*
 * Pins down the hex encoder and decoder: digit order, letter case and which texts are refused.
 * Fixed expected strings catch an error that encode and decode might share, which the round trip
 * over all byte values would miss.
 */
#include "tuq/base/hex.hpp"

#include <gtest/gtest.h>

namespace tuq::hex {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Hex, EncodesLowerCaseInOrder) {
  EXPECT_EQ(encode({}), "");
  const Bytes bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(encode(bytes), "00017f80abff");
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(decode(encode(all)), all);
}

TEST(Hex, AppendsOneByteInEitherCase) {
  struct Case {
    std::uint8_t byte;
    Letters letters;
    std::string_view want;
  };
  const Case cases[] = {
      {0x00, Letters::lower, "00"}, {0x0a, Letters::lower, "0a"}, {0xab, Letters::lower, "ab"},
      {0x0a, Letters::upper, "0A"}, {0xab, Letters::upper, "AB"}, {0xff, Letters::upper, "FF"},
  };
  for (const Case& c : cases) {
    // The text already in the string must survive, which shows that append adds to it and does not
    // overwrite.
    std::string out = "%";
    append(out, c.byte, c.letters);
    EXPECT_EQ(out, "%" + std::string(c.want)) << int(c.byte);
  }
}

TEST(Hex, DecodesEitherCaseAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    // An empty text decodes to an engaged optional holding no bytes, distinct from the nullopt
    // that marks a refusal.
    std::optional<Bytes> want;
  };
  const Case cases[] = {
      {"", Bytes{}},          {"00ff", Bytes{0x00, 0xff}}, {"ABcd", Bytes{0xab, 0xcd}},
      {"abc", std::nullopt},   // odd length
      {"0g", std::nullopt},    // not a digit
      {" 00", std::nullopt},   // no white space
      {"0x00", std::nullopt},  // no prefix
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tuq::hex
