/*
 * Computes SHA-256 of one byte string through the internal helper.
 */
#include "tuq/crypto/digest.hpp"

#include "tuq/crypto/detail/primitives.hpp"

namespace tuq::crypto {

Digest32 sha256(std::span<const std::uint8_t> bytes) {
  return detail::sha256(bytes);
}

}  // namespace tuq::crypto
