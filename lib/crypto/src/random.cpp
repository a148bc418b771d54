/*
 * Fills buffers from libsodium's random generator and shapes 16 such bytes into a version 4 UUID.
 */
#include "tuq/crypto/random.hpp"

#include <sodium.h>

#include <array>

#include "tuq/base/hex.hpp"
#include "tuq/crypto/detail/primitives.hpp"

namespace tuq::crypto {

void random_fill(std::span<std::uint8_t> out) {
  detail::ensure_sodium();
  // An empty span may hold a null pointer, so it is skipped.
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  random_fill(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  // Sets the top two bits to 10: 0xff becomes 0xbf, and the fourth group starts with 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  // Groups of 4, 2, 2, 2 and 6 bytes.
  static constexpr std::size_t kGroupEnds[] = {4, 6, 8, 10, 16};
  const std::span<const std::uint8_t> all(b);
  std::string out;
  out.reserve(36);
  std::size_t from = 0;
  for (const std::size_t end : kGroupEnds) {
    if (from != 0) out.push_back('-');
    out += hex::encode(all.subspan(from, end - from));
    from = end;
  }
  return out;
}

}  // namespace tuq::crypto
