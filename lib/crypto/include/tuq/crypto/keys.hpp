#pragma once
// Wrapping the vault key: a KeyCommit holds the vault key sealed under the
// `wrap` key of a login name and master password, bound to the normalised
// name and the key version, and tagged with HMAC under `verify`.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tuq/base/result.hpp"
#include "tuq/crypto/error.hpp"
#include "tuq/crypto/kdf.hpp"
#include "tuq/crypto/secret.hpp"
#include "tuq/crypto/vault_key.hpp"

namespace tuq::crypto {

// As stored in the meta table and exchanged with the server (wrapSalt,
// keyCommit, commitTag, keyVersion). All three texts are standard base64.
struct KeyCommit {
  std::string wrap_salt;   // account salt of the login name (44 chars)
  std::string key_commit;  // sealed vault key, 72 bytes (96 chars)
  std::string commit_tag;  // HMAC-SHA256 under verify over key_commit's text (44 chars)
  std::int64_t key_version = 0;

  bool operator==(const KeyCommit&) const = default;
};

// A KeyCommit together with the keys that made it.
struct PasswordCommit {
  KeyCommit commit;
  DerivedKeys keys;
};

namespace keys {

// "tuq/key-commit/v1:{normalised name}:{version}", the associated data of
// the wrapped vault key. EmptyAccountName for a blank name.
Result<std::string, CryptoError> wrap_context(std::string_view login_name,
                                              std::int64_t key_version);

// HMAC-SHA256 under `verify_key` over `bytes`.
Key32 commit_tag(std::span<const std::uint8_t, 32> verify_key, std::span<const std::uint8_t> bytes);
Key32 commit_tag(std::span<const std::uint8_t, 32> verify_key, std::string_view text);

// Wraps the vault key under keys.wrap and tags it under keys.verify.
Result<KeyCommit, CryptoError> commit_vault_key(std::string_view login_name,
                                                const VaultKey& vault_key, const DerivedKeys& keys,
                                                std::int64_t key_version);

// Checks and opens a KeyCommit, in this order: version (BadVaultKey),
// key_commit base64 (Payload), name (EmptyAccountName), opening
// (CiphertextTooShort / DecryptFailed), commit_tag base64 (Payload), tag
// over the untrimmed key_commit text and plaintext length (BadVaultKey).
Result<VaultKey, CryptoError> open_vault_key(std::string_view login_name, const KeyCommit& commit,
                                             const DerivedKeys& keys,
                                             std::int64_t expected_version);

// True when both hold the same bytes; never exits early.
bool constant_time_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// kdf::derive then commit_vault_key; the derived keys are wiped on failure.
Result<PasswordCommit, CryptoError> commit_with_password(std::string_view login_name,
                                                         const Secret& password,
                                                         const VaultKey& vault_key, KdfWork work,
                                                         std::int64_t key_version);

}  // namespace keys
}  // namespace tuq::crypto
