/*
 * Creates, prints and parses recovery codes, and uses them to seal the vault key a second time,
 * apart from the master password. A typed code is cleaned, decoded and checked into 20 bytes,
 * whose canonical text is stretched by Argon2id and HKDF into the recovery key. That key seals or
 * opens the vault key, bound to account name and version, and a further HKDF step turns it into
 * the proof. Deriving the key is the costly step, so cheap checks on the version and salt run
 * ahead of it.
 */
#include "tuq/crypto/recovery.hpp"

#include <sodium.h>

#include <algorithm>

#include "tuq/base/wipe.hpp"
#include "tuq/crypto/aead.hpp"
#include "tuq/crypto/detail/primitives.hpp"
#include "tuq/crypto/random.hpp"

namespace tuq::crypto {
namespace {

// A symbol's position is its value. I, L, O and U are absent; parse_code() maps the first three to
// digits, while U is refused.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::string_view kChecksumLabel = "tuq/recovery-checksum/v1";
constexpr std::string_view kRecoveryInfo = "tuq/recovery/v1";
constexpr std::string_view kProofInfo = "tuq/recovery-proof/v1";
// 20 bytes are 160 bits, exactly 32 symbols; the 2 check bytes are 16 bits, so 4 symbols with 4
// spare bits.
constexpr std::size_t kCleanedLength = 38;  // "TQ" + 32 data + 4 check symbols

// The first two bytes of SHA-256(label ‖ code).
std::array<std::uint8_t, 2> check_bytes(std::span<const std::uint8_t> code) {
  // The label keeps this hash apart from other uses of SHA-256. Two bytes let a random mistake
  // through about once in 65536 times.
  const Key32 digest = detail::sha256(detail::as_bytes(kChecksumLabel), code);
  return {digest[0], digest[1]};
}

// A 32-byte key held in a Secret, as the fixed-size view the primitives take.
std::span<const std::uint8_t, 32> key_view(const Secret& key) {
  // The size is not tested here, so the Secret must hold at least 32 bytes; derive_recovery_key()
  // returns exactly 32. The view is valid only while `key` lives.
  return std::span<const std::uint8_t, 32>(key.bytes().data(), 32);
}

// A separate HKDF run with its own label: whoever holds the proof cannot work back to the recovery
// key that opens rec_commit.
std::string proof_of(const Secret& recovery_key) {
  Key32 prk = detail::hkdf_extract(recovery_key.bytes());
  Key32 proof;
  detail::hkdf_expand(prk, kProofInfo, proof);
  sodium_memzero(prk.data(), prk.size());
  std::string text = kdf::base64_encode(proof);
  sodium_memzero(proof.data(), proof.size());
  return text;
}

}  // namespace

RecoveryCode RecoveryCode::generate() {
  std::array<std::uint8_t, kSize> bytes;
  random_fill(bytes);
  RecoveryCode code(bytes);
  // The code holds its own copy, so this one has to be cleared.
  sodium_memzero(bytes.data(), bytes.size());
  return code;
}

Result<RecoveryCode, CryptoError> RecoveryCode::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kSize) return fail(CryptoError::bad_recovery_code());
  std::array<std::uint8_t, kSize> copy;
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  RecoveryCode code(copy);
  sodium_memzero(copy.data(), copy.size());
  return code;
}

RecoveryCode::RecoveryCode(RecoveryCode&& other) noexcept : bytes_(other.bytes_) {
  // Moving an array copies it, so the source would keep the code if it were not wiped here.
  sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

RecoveryCode& RecoveryCode::operator=(RecoveryCode&& other) noexcept {
  // Guards the wipe below, which on self-assignment would destroy the code.
  if (this != &other) {
    bytes_ = other.bytes_;
    sodium_memzero(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

RecoveryCode::~RecoveryCode() {
  sodium_memzero(bytes_.data(), bytes_.size());
}

std::string RecoveryCode::to_display() const {
  std::string symbols = recovery::base32_encode(bytes_);
  // Data and check bytes are encoded separately, so the check starts on a group of its own. The
  // text is 3 prefix characters, 36 symbols and 8 dashes: 47.
  symbols += recovery::base32_encode(check_bytes(bytes_));
  std::string text = recovery::render(symbols);
  wipe(symbols);
  return text;
}

// This exact text, prefix and dashes included (3 + 32 + 7 = 42), is the Argon2id password, so a
// change to render() or the alphabet changes the recovery key. It is built from the bytes, so how
// the user typed the code has no effect.
std::string RecoveryCode::derivation_text() const {
  std::string symbols = recovery::base32_encode(bytes_);
  std::string text = recovery::render(symbols);
  wipe(symbols);
  return text;
}

namespace recovery {

std::string base32_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole symbols: 20 bytes give 32, 2 bytes give 4.
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    // `bits` counts the low bits of acc not yet written; older bits above them are masked off. For
    // 0xFF 0x00 the first byte gives 31 (Z) and leaves three ones, the second gives 28 (W) and 0,
    // and the last bit, zero-filled, gives another 0: "ZW00".
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(acc >> bits) & 0x1f]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (5 - bits)) & 0x1f]);
  return out;
}

Result<std::vector<std::uint8_t>, CryptoError> base32_decode(std::string_view symbols) {
  std::vector<std::uint8_t> out;
  out.reserve(symbols.size() * 5 / 8);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : symbols) {
    // Lower case and the look-alike letters are not found here, so parse_code() must convert them
    // first.
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) {
      wipe(out);
      return fail(CryptoError::bad_recovery_code());
    }
    acc = (acc << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
    // Keeps just the bits still waiting, at most 7, so the next byte is free of bits already
    // written.
    acc &= (1u << bits) - 1;
  }
  return out;
}

std::string render(std::string_view symbols) {
  std::string joined;
  for (std::size_t i = 0; i < symbols.size(); i += 4) {
    if (i) joined += '-';
    // substr stops at the end of the text, so a last group may be shorter than four. No symbols at
    // all gives "TQ-".
    joined += symbols.substr(i, 4);
  }
  std::string text = "TQ-" + joined;
  wipe(joined);
  return text;
}

Result<RecoveryCode, CryptoError> parse_code(std::string_view typed) {
  WipingString cleaned;
  std::string& s = cleaned.str();
  // Cleaning never lengthens the text, so this reserve prevents a reallocation that would leave
  // part of the code in a freed buffer.
  s.reserve(typed.size());
  for (char c : typed) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-' || c == '_') continue;
    // Upper-casing comes first so that i, l and o also reach the two replacements below: "tq-oil"
    // becomes "TQ011".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    s.push_back(c);
  }
  const bool ascii =
      std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // The exact length makes the fixed slices below valid: data at 2 to 33, check at 34 to 37. The
  // prefix is required, though its case and separators do not matter.
  if (s.size() != kCleanedLength || !ascii || !s.starts_with("TQ")) {
    return fail(CryptoError::bad_recovery_code());
  }
  const std::string_view view = s;
  TUQ_TRY(std::vector<std::uint8_t> data, base32_decode(view.substr(2, 32)));
  WipingBytes data_guard(std::move(data));
  TUQ_TRY(const std::vector<std::uint8_t> check, base32_decode(view.substr(34, 4)));
  const auto expected = check_bytes(data_guard.bytes());
  // Compared before the code is handed out, so a slip in copying gets its own error instead of a
  // failed decryption after the costly derivation.
  if (!std::equal(expected.begin(), expected.end(), check.begin(), check.end())) {
    return fail(CryptoError::recovery_checksum());
  }
  // 32 symbols decode to exactly 20 bytes, which is the length from_bytes() demands.
  return RecoveryCode::from_bytes(data_guard.bytes());
}

Result<Secret, CryptoError> derive_recovery_key(const RecoveryCode& code, std::string_view salt,
                                                KdfWork work) {
  // The salt is checked before the costly step.
  TUQ_TRY(const std::vector<std::uint8_t> salt_bytes, kdf::base64_decode(salt));
  WipingString password(code.derivation_text());
  Key32 stretched;
  // Argon2 itself refuses a salt under 8 bytes, so valid base64 that decodes to less fails here
  // with Kdf.
  if (auto r =
          detail::argon2id(work.params(), detail::as_bytes(password.str()), salt_bytes, stretched);
      !r) {
    return fail(CryptoError::kdf(std::move(r).error()));
  }
  // Extract and expand as in kdf::derive(), but with one label and one output. Each intermediate
  // is wiped once the next step has used it.
  Key32 prk = detail::hkdf_extract(stretched);
  sodium_memzero(stretched.data(), stretched.size());
  Key32 key;
  detail::hkdf_expand(prk, kRecoveryInfo, key);
  sodium_memzero(prk.data(), prk.size());
  Secret out(key);
  sodium_memzero(key.data(), key.size());
  return out;
}

Result<std::string, CryptoError> recovery_context(std::string_view login_name,
                                                  std::int64_t key_version) {
  TUQ_TRY(const std::string name, kdf::normalize_login_name(login_name));
  // The prefix differs from that of keys::wrap_context(), so the two kinds of sealed vault key
  // cannot stand in for each other. "alice" and version 3 end it with ":alice:3".
  return "tuq/recovery-commit/v1:" + name + ":" + std::to_string(key_version);
}

Result<SealedRecovery, CryptoError> seal_recovery(std::string_view login_name,
                                                  const RecoveryCode& code, std::string_view salt,
                                                  const VaultKey& vault_key, KdfWork work,
                                                  std::int64_t key_version) {
  TUQ_TRY(const Secret key, derive_recovery_key(code, salt, work));
  TUQ_TRY(const std::string context, recovery_context(login_name, key_version));
  TUQ_TRY(const std::vector<std::uint8_t> sealed,
          aead::seal(key_view(key), vault_key.bytes(), context));
  SealedRecovery out;
  out.rec_salt = std::string(salt);
  out.rec_commit = kdf::base64_encode(sealed);
  // Taken from the key already derived, which saves a second Argon2id run.
  out.proof = proof_of(key);
  out.key_version = key_version;
  return out;
}

Result<std::string, CryptoError> prove_recovery(std::string_view /*login_name*/,
                                                const RecoveryCode& code, std::string_view salt,
                                                KdfWork work) {
  // Needs no vault key, so a user who has only the code and the salt can produce the same proof
  // that seal_recovery() made.
  TUQ_TRY(const Secret key, derive_recovery_key(code, salt, work));
  return proof_of(key);
}

Result<VaultKey, CryptoError> open_recovery(std::string_view login_name, const RecoveryCode& code,
                                            const RecoveryMaterial& material, KdfWork work,
                                            std::int64_t key_version) {
  if (material.key_version != key_version) return fail(CryptoError::bad_vault_key());
  TUQ_TRY(const Secret key, derive_recovery_key(code, material.rec_salt, work));
  // Built from the caller's name and version, which must match those used for sealing; otherwise
  // the opening below fails with DecryptFailed, as it does for a wrong code.
  TUQ_TRY(const std::string context, recovery_context(login_name, key_version));
  TUQ_TRY(const std::vector<std::uint8_t> sealed, kdf::base64_decode(material.rec_commit));
  TUQ_TRY(const WipingBytes plain, aead::open_with_context(key_view(key), sealed, context));
  // Refuses an opened plaintext that is not 32 bytes long.
  return VaultKey::from_bytes(plain.bytes());
}

Result<std::string, CryptoError> recovery_proof(std::string_view login_name,
                                                const RecoveryCode& code, std::string_view salt,
                                                const VaultKey& vault_key, KdfWork work,
                                                std::int64_t key_version) {
  // Runs the full sealing and keeps just the proof. Unlike prove_recovery() it therefore fails on
  // a blank name.
  TUQ_TRY(SealedRecovery sealed,
          seal_recovery(login_name, code, salt, vault_key, work, key_version));
  return std::move(sealed.proof);
}

std::string new_recovery_salt() {
  std::array<std::uint8_t, 16> salt;
  random_fill(salt);
  return kdf::base64_encode(salt);
}

Result<PasswordCommit, CryptoError> rewrap_after_recovery(std::string_view login_name,
                                                          const VaultKey& vault_key,
                                                          const Secret& new_password, KdfWork work,
                                                          std::int64_t key_version) {
  // The vault key stays the same and only its wrapping changes, so entries sealed under it remain
  // readable.
  return keys::commit_with_password(login_name, new_password, vault_key, work, key_version);
}

}  // namespace recovery
}  // namespace tuq::crypto
