/*
 * Converts bytes to hex text and back, two digits a byte with the high half first. Decoding takes
 * either letter case and gives up on the whole text at the first bad digit.
 */
#include "tuq/base/hex.hpp"

namespace tuq::hex {
namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void append(std::string& out, std::uint8_t byte, Letters letters) {
  const char* digits = letters == Letters::upper ? kUpperDigits : kLowerDigits;
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0x0f]);
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes)
    append(out, b);
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  // Past this check text[i + 1] is always in range. An empty text decodes to an empty vector, not
  // to nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit_value(text[i]);
    const int lo = digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "2f", hi is 2 and lo is 15, giving 2 * 16 + 15 = 47.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace tuq::hex
