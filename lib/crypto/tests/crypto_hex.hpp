#pragma once
// Hex helpers for the key tests' published and reference vectors.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tuq/base/hex.hpp"

namespace tuq::crypto::testing {

inline std::vector<std::uint8_t> from_hex(std::string_view text) {
  return hex::decode(text).value();
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  return hex::encode(bytes);
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

inline std::vector<std::uint8_t> counting(std::uint8_t first, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

}  // namespace tuq::crypto::testing

namespace tuq::crypto::testing {

// "ok", or the display text of the error: readable failures that never show
// key bytes.
template <class R>
std::string outcome(const R& r) {
  return r.ok() ? std::string("ok") : r.error().display();
}

}  // namespace tuq::crypto::testing
