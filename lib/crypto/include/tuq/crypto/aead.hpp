#pragma once
// Authenticated sealing with XChaCha20-Poly1305. A sealed blob is
// nonce (24) ‖ ciphertext (n) ‖ tag (16), always 40 bytes longer than its
// plaintext. The associated data is not stored; the opener supplies it.
// Also the random password generator of the entry editor.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tuq/base/result.hpp"
#include "tuq/base/wipe.hpp"
#include "tuq/crypto/error.hpp"

namespace tuq::crypto::aead {

using Key = std::span<const std::uint8_t, 32>;
using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kOverheadBytes = kNonceBytes + kTagBytes;  // 40

// Seals under a fresh random nonce. Fails (DecryptFailed) only beyond the
// cipher's message-length limit.
Result<std::vector<std::uint8_t>, CryptoError> seal(Key key, Bytes plaintext, Bytes aad);
Result<std::vector<std::uint8_t>, CryptoError> seal(Key key, Bytes plaintext, std::string_view aad);

// The same as seal(); it only forwards.
Result<std::vector<std::uint8_t>, CryptoError> seal_with_context(Key key, Bytes plaintext,
                                                                 Bytes aad);

// Opens a blob: CiphertextTooShort under 40 bytes, DecryptFailed when the
// tag does not verify. The plaintext comes back in a buffer that is wiped
// when it goes away.
Result<WipingBytes, CryptoError> open_with_context(Key key, Bytes blob, Bytes aad);
Result<WipingBytes, CryptoError> open_with_context(Key key, Bytes blob, std::string_view aad);

// Identical to open_with_context().
Result<WipingBytes, CryptoError> open(Key key, Bytes blob, Bytes aad);
Result<WipingBytes, CryptoError> open(Key key, Bytes blob, std::string_view aad);

// 24 bytes from the operating system's random source.
std::array<std::uint8_t, kNonceBytes> random_nonce();

// A random password of `length` characters clamped to 8..128, drawn
// uniformly from the URL-safe base64 alphabet (A–Z a–z 0–9 - _).
std::string generate_password(std::uint64_t length);

}  // namespace tuq::crypto::aead
