#pragma once
// Recovery codes: 20 random bytes shown as "TQ-" and nine dash-joined groups
// of four Crockford base32 symbols (eight data groups, then a check group).
// The code and the server's recovery salt derive a recovery key that seals
// the vault key and yields the proof the server checks.

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tuq/base/result.hpp"
#include "tuq/crypto/error.hpp"
#include "tuq/crypto/kdf.hpp"
#include "tuq/crypto/keys.hpp"
#include "tuq/crypto/secret.hpp"
#include "tuq/crypto/vault_key.hpp"

namespace tuq::crypto {

class RecoveryCode {
 public:
  static constexpr std::size_t kSize = 20;

  // 20 bytes from the operating system's random source.
  static RecoveryCode generate();
  // Exactly 20 bytes; any other length fails with BadRecoveryCode.
  static Result<RecoveryCode, CryptoError> from_bytes(std::span<const std::uint8_t> bytes);

  RecoveryCode(const RecoveryCode&) = delete;
  RecoveryCode& operator=(const RecoveryCode&) = delete;
  // The moved-from code is zeroed.
  RecoveryCode(RecoveryCode&& other) noexcept;
  RecoveryCode& operator=(RecoveryCode&& other) noexcept;
  ~RecoveryCode();

  RecoveryCode duplicate() const { return RecoveryCode(bytes_); }

  const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }

  // "TQ-XXXX-…-CCCC": 47 characters, the last group is the check group.
  std::string to_display() const;
  // The display text without its check group and dash (42 characters): the
  // Argon2id password of the recovery key.
  std::string derivation_text() const;

  // "RecoveryCode(<redacted>)".
  std::string redacted() const { return "RecoveryCode(<redacted>)"; }

 private:
  explicit RecoveryCode(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, kSize> bytes_{};
};

inline std::ostream& operator<<(std::ostream& os, const RecoveryCode& c) {
  return os << c.redacted();
}

// What the account flows upload (recSalt, recCommit, proof, keyVersion).
struct SealedRecovery {
  std::string rec_salt;    // the salt text exactly as passed
  std::string rec_commit;  // base64 of the vault key sealed under the recovery key (96 chars)
  std::string proof;       // base64 of the 32-byte recovery proof (44 chars)
  std::int64_t key_version = 0;

  bool operator==(const SealedRecovery&) const = default;
};

// The sealed vault key as the server hands it back with a redemption.
struct RecoveryMaterial {
  std::string_view rec_salt;
  std::string_view rec_commit;
  std::int64_t key_version = 0;
};

namespace recovery {

// Crockford base32, most significant bit first, last symbol zero-filled, no
// padding.
std::string base32_encode(std::span<const std::uint8_t> bytes);
// The reverse; only the 32 capital symbols are accepted (BadRecoveryCode);
// spare bits at the end are dropped unexamined.
Result<std::vector<std::uint8_t>, CryptoError> base32_decode(std::string_view symbols);

// Groups of four from the front, joined with "-", prefixed "TQ-".
std::string render(std::string_view symbols);

// Parses a typed code: drops TAB, LF, CR, space, "-" and "_", upper-cases
// ASCII letters, reads I and L as 1 and O as 0. BadRecoveryCode for a
// malformed text, RecoveryChecksum when the check group does not match.
Result<RecoveryCode, CryptoError> parse_code(std::string_view typed);

// Argon2id over the derivation text salted with the decoded salt text, then
// HKDF-SHA256 ("tuq/recovery/v1"). Payload for a bad salt text (checked
// before any costly work), Kdf when Argon2id refuses.
Result<Secret, CryptoError> derive_recovery_key(const RecoveryCode& code, std::string_view salt,
                                                KdfWork work);

// "tuq/recovery-commit/v1:{normalised name}:{version}". EmptyAccountName
// for a blank name.
Result<std::string, CryptoError> recovery_context(std::string_view login_name,
                                                  std::int64_t key_version);

// Seals the vault key under the recovery key bound to the name and version,
// with the proof.
Result<SealedRecovery, CryptoError> seal_recovery(std::string_view login_name,
                                                  const RecoveryCode& code, std::string_view salt,
                                                  const VaultKey& vault_key, KdfWork work,
                                                  std::int64_t key_version);

// The proof alone; it depends on the code and salt only (the name is unused).
Result<std::string, CryptoError> prove_recovery(std::string_view login_name,
                                                const RecoveryCode& code, std::string_view salt,
                                                KdfWork work);

// Opens the recovery-sealed vault key. BadVaultKey before any computation
// when material.key_version differs from `key_version`.
Result<VaultKey, CryptoError> open_recovery(std::string_view login_name, const RecoveryCode& code,
                                            const RecoveryMaterial& material, KdfWork work,
                                            std::int64_t key_version);

// The proof of seal_recovery() with the same arguments.
Result<std::string, CryptoError> recovery_proof(std::string_view login_name,
                                                const RecoveryCode& code, std::string_view salt,
                                                const VaultKey& vault_key, KdfWork work,
                                                std::int64_t key_version);

// Base64 of 16 random bytes (24 characters).
std::string new_recovery_salt();

// keys::commit_with_password for the new password and the same vault key.
Result<PasswordCommit, CryptoError> rewrap_after_recovery(std::string_view login_name,
                                                          const VaultKey& vault_key,
                                                          const Secret& new_password, KdfWork work,
                                                          std::int64_t key_version);

}  // namespace recovery
}  // namespace tuq::crypto
