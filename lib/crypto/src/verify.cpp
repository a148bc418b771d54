/*
 * Derives a 32-byte verifier from the verify key, a fixed label and the vault key, and checks a
 * stored one by recomputing it.
 */
#include "tuq/crypto/verify.hpp"

#include <sodium.h>

#include "tuq/crypto/detail/primitives.hpp"

namespace tuq::crypto::verify {
namespace {

constexpr std::string_view kLabel = "tuq/master-verifier/v1";

}  // namespace

Key32 compute(const VaultKey& vault_key, std::span<const std::uint8_t, 32> verify_key) {
  return detail::hmac_sha256(verify_key, detail::as_bytes(kLabel), vault_key.bytes());
}

Key32 compute_from(const DerivedKeys& keys, const VaultKey& vault_key) {
  return compute(vault_key, keys.verify);
}

bool matches(std::span<const std::uint8_t> stored, const VaultKey& vault_key,
             std::span<const std::uint8_t, 32> verify_key) {
  // sodium_memcmp below reads 32 bytes from both sides, so a span of 31 or 33 has to be refused
  // first.
  if (stored.size() != 32) return false;
  Key32 computed = compute(vault_key, verify_key);
  // Kept in a local so that computed can be zeroed before returning.
  const bool equal = sodium_memcmp(computed.data(), stored.data(), computed.size()) == 0;
  sodium_memzero(computed.data(), computed.size());
  return equal;
}

bool matches_from(std::span<const std::uint8_t> stored, const DerivedKeys& keys,
                  const VaultKey& vault_key) {
  return matches(stored, vault_key, keys.verify);
}

}  // namespace tuq::crypto::verify
