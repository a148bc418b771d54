#pragma once
// Thin wrappers over the primitives the key hierarchy is built from:
// Argon2id (libargon2), HKDF-SHA256 (OpenSSL), SHA-256 and HMAC-SHA256
// (libsodium). Not for general use; the modules above are the interface.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tuq/base/result.hpp"
#include "tuq/crypto/kdf.hpp"

namespace tuq::crypto::detail {

// Makes sure libsodium is initialised (once, thread-safe).
void ensure_sodium();

// Argon2id version 0x13 into `out`; on refusal, libargon2's description.
Result<void, std::string> argon2id(const KdfParams& params, std::span<const std::uint8_t> password,
                                   std::span<const std::uint8_t> salt, std::span<std::uint8_t> out);

// HKDF-SHA256 extract with no salt (RFC 5869: HashLen zero bytes).
Key32 hkdf_extract(std::span<const std::uint8_t> ikm);
// HKDF-SHA256 expand of `out.size()` bytes (at most 8160).
void hkdf_expand(std::span<const std::uint8_t, 32> prk, std::string_view info,
                 std::span<std::uint8_t> out);

Key32 sha256(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {});
Key32 hmac_sha256(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> a,
                  std::span<const std::uint8_t> b = {});

// The bytes of a text.
inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace tuq::crypto::detail
