#pragma once
// The master verifier: HMAC-SHA256 under `verify` over
// "tuq/master-verifier/v1" ‖ vault key. It proves offline that a master
// password belongs to a vault key.

#include <cstdint>
#include <span>

#include "tuq/crypto/kdf.hpp"
#include "tuq/crypto/vault_key.hpp"

namespace tuq::crypto::verify {

// The 32-byte master verifier.
Key32 compute(const VaultKey& vault_key, std::span<const std::uint8_t, 32> verify_key);
Key32 compute_from(const DerivedKeys& keys, const VaultKey& vault_key);

// True when `stored` is exactly the 32-byte verifier (compared without early
// exit); a stored value of any other length is false.
bool matches(std::span<const std::uint8_t> stored, const VaultKey& vault_key,
             std::span<const std::uint8_t, 32> verify_key);
bool matches_from(std::span<const std::uint8_t> stored, const DerivedKeys& keys,
                  const VaultKey& vault_key);

}  // namespace tuq::crypto::verify
