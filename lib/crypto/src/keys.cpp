/*
 * Wraps the vault key under keys derived from the master password, and opens it again. Committing
 * seals it with the wrap key, bound to the account name and key version, then tags the encoded
 * result with HMAC under the verify key. Opening rebuilds the same context from its own arguments
 * and checks both the seal and the tag. The password variant derives the keys first and hands them
 * back with the commit.
 */
#include "tuq/crypto/keys.hpp"

#include <sodium.h>

#include "tuq/crypto/aead.hpp"
#include "tuq/crypto/detail/primitives.hpp"

namespace tuq::crypto::keys {

// Passed as associated data, so a blob sealed for one account or version does not open for
// another. " Alice " with version 3 gives "tuq/key-commit/v1:alice:3".
Result<std::string, CryptoError> wrap_context(std::string_view login_name,
                                              std::int64_t key_version) {
  TUQ_TRY(const std::string name, kdf::normalize_login_name(login_name));
  return "tuq/key-commit/v1:" + name + ":" + std::to_string(key_version);
}

Key32 commit_tag(std::span<const std::uint8_t, 32> verify_key,
                 std::span<const std::uint8_t> bytes) {
  return detail::hmac_sha256(verify_key, bytes);
}

Key32 commit_tag(std::span<const std::uint8_t, 32> verify_key, std::string_view text) {
  return detail::hmac_sha256(verify_key, detail::as_bytes(text));
}

Result<KeyCommit, CryptoError> commit_vault_key(std::string_view login_name,
                                                const VaultKey& vault_key, const DerivedKeys& keys,
                                                std::int64_t key_version) {
  TUQ_TRY(const Key32 salt, kdf::account_salt(login_name));
  KeyCommit commit;
  // Derived from the name alone; open_vault_key() does not read it back.
  commit.wrap_salt = kdf::base64_encode(salt);
  TUQ_TRY(const std::string context, wrap_context(login_name, key_version));
  TUQ_TRY(const std::vector<std::uint8_t> sealed,
          aead::seal(keys.wrap, vault_key.bytes(), context));
  commit.key_commit = kdf::base64_encode(sealed);
  // The tag covers the base64 text, not the sealed bytes, so key_commit must be set first and
  // later stored character for character.
  commit.commit_tag = kdf::base64_encode(commit_tag(keys.verify, commit.key_commit));
  commit.key_version = key_version;
  return commit;
}

Result<VaultKey, CryptoError> open_vault_key(std::string_view login_name, const KeyCommit& commit,
                                             const DerivedKeys& keys,
                                             std::int64_t expected_version) {
  // A version mismatch is reported before any decoding or decryption.
  if (commit.key_version != expected_version) return fail(CryptoError::bad_vault_key());
  TUQ_TRY(const std::vector<std::uint8_t> sealed, kdf::base64_decode(commit.key_commit));
  TUQ_TRY(const std::string context, wrap_context(login_name, expected_version));
  // Runs before the tag check, so a wrong password shows up as DecryptFailed, while a bad tag on a
  // blob that opens gives BadVaultKey.
  TUQ_TRY(const WipingBytes plain, aead::open_with_context(keys.wrap, sealed, context));
  // The tag covers the text exactly as stored, surrounding white space and all.
  const Key32 expected = commit_tag(keys.verify, commit.key_commit);
  TUQ_TRY(const std::vector<std::uint8_t> tag, kdf::base64_decode(commit.commit_tag));
  const bool tag_ok = constant_time_eq(tag, expected);
  if (!tag_ok || plain.bytes().size() != VaultKey::kSize) {
    return fail(CryptoError::bad_vault_key());
  }
  return VaultKey::from_bytes(plain.bytes());
}

bool constant_time_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // sodium_memcmp takes one length for both sides, so unequal sizes must be settled first. This
  // also rejects a stored tag that does not decode to 32 bytes.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // OR of the XOR of every pair, over the whole length.
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<PasswordCommit, CryptoError> commit_with_password(std::string_view login_name,
                                                         const Secret& password,
                                                         const VaultKey& vault_key, KdfWork work,
                                                         std::int64_t key_version) {
  // On any failure below `keys` goes out of scope and is zeroed.
  TUQ_TRY(DerivedKeys keys, kdf::derive(login_name, password, work));
  TUQ_TRY(KeyCommit commit, commit_vault_key(login_name, vault_key, keys, key_version));
  // The keys move out only after the commit has used them. The caller can go on to use them
  // without a second Argon2id run.
  return PasswordCommit{std::move(commit), std::move(keys)};
}

}  // namespace tuq::crypto::keys
