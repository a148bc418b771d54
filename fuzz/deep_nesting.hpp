#pragma once
// Lets a small fuzz input stand for a deeply nested one, as a hostile server
// or a peer holding the vault key may send: a JSON text gets a member (or,
// when it is no object, a wrapping) of 60,000 nested arrays, more than a
// walk with one stack frame per level survives under the sanitizers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tuq::fuzz {

// A first byte at or above this asks for the deep form.
inline constexpr std::uint8_t kDeepFlag = 0xF8;

inline std::string deepen(std::string_view text) {
  constexpr std::size_t kDepth = 60000;
  const std::string open(kDepth, '['), close(kDepth, ']');
  if (!text.empty() && text.back() == '}') {
    std::string out(text.substr(0, text.size() - 1));
    if (out.find(':') != std::string::npos) out += ',';
    return out + "\"z\":" + open + close + "}";
  }
  return open + std::string(text) + close;
}

}  // namespace tuq::fuzz
