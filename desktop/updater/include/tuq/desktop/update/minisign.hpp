#pragma once
// minisign signatures, checked with libsodium's Ed25519.
//
// Public-key file: an untrusted comment line, then base64 of "Ed" ‖ key id
// (8 bytes) ‖ Ed25519 public key (32 bytes).
// Signature file: an untrusted comment line; base64 of the algorithm ("Ed":
// signed over the file itself, "ED": over its BLAKE2b-512 hash) ‖ key id ‖
// signature (64 bytes); "trusted comment: " and its text; base64 of the
// global signature over signature ‖ trusted comment text.
//
// verify() checks, in this order: the signature file's form, the key id
// against the public key's, the signature over the content, the global
// signature. Any failure refuses the content.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tuq/desktop/update/update_error.hpp"

namespace tuq::desktop::update::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The text of a public-key file (both lines, or the key line alone).
UpdateResult<PublicKey> parse_public_key(std::string_view file_text);

// The configured form: the base64 text of the whole public-key file.
UpdateResult<PublicKey> decode_public_key(std::string_view base64_of_file);

// Verifies `content` against the text of a signature file. Answers the
// trusted comment.
UpdateResult<std::string> verify(const PublicKey& key, std::string_view signature_file_text,
                                 std::span<const std::uint8_t> content);

}  // namespace tuq::desktop::update::minisign
