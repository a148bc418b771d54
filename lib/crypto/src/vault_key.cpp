/*
 * Makes, moves and destroys fixed-size keys, zeroing each temporary or source array once its bytes
 * are copied.
 */
#include "tuq/crypto/vault_key.hpp"

#include <sodium.h>

#include <algorithm>

#include "tuq/crypto/random.hpp"

namespace tuq::crypto {

VaultKey VaultKey::generate() {
  std::array<std::uint8_t, kSize> bytes;
  random_fill(bytes);
  VaultKey key(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return key;
}

Result<VaultKey, CryptoError> VaultKey::from_bytes(std::span<const std::uint8_t> bytes) {
  // Must come before std::copy, which would overrun the fixed array on longer input.
  if (bytes.size() != kSize) return fail(CryptoError::bad_vault_key());
  std::array<std::uint8_t, kSize> copy;
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  VaultKey key(copy);
  sodium_memzero(copy.data(), copy.size());
  return key;
}

// The bytes are copied, then zeroed at the source, so a moved-from key reads as zeros, not as
// empty.
VaultKey::VaultKey(VaultKey&& other) noexcept : bytes_(other.bytes_) {
  sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

VaultKey& VaultKey::operator=(VaultKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    sodium_memzero(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

VaultKey::~VaultKey() {
  sodium_memzero(bytes_.data(), bytes_.size());
}

}  // namespace tuq::crypto
