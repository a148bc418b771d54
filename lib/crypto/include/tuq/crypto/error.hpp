#pragma once
// CryptoError: the one error of the cryptography and record functions. Its
// display text is what the user finally sees.

#include <string>

namespace tuq::crypto {

class CryptoError {
 public:
  enum class Kind {
    Kdf,                 // "密钥派生参数不合法：{}"
    EmptyAccountName,    // "账号名不能为空"
    CiphertextTooShort,  // "密文长度不足，无法解析出 nonce"
    DecryptFailed,       // "解密失败：密钥不对或数据已被篡改"
    BadRecoveryCode,     // "恢复码格式不正确"
    RecoveryChecksum,    // "恢复码校验位对不上，请检查是否抄错"
    BadVaultKey,         // "库密钥密文长度不正确"
    Payload,             // "条目载荷无法解析：{}"
  };

  static CryptoError kdf(std::string message) { return {Kind::Kdf, std::move(message)}; }
  static CryptoError empty_account_name() { return {Kind::EmptyAccountName, {}}; }
  static CryptoError ciphertext_too_short() { return {Kind::CiphertextTooShort, {}}; }
  static CryptoError decrypt_failed() { return {Kind::DecryptFailed, {}}; }
  static CryptoError bad_recovery_code() { return {Kind::BadRecoveryCode, {}}; }
  static CryptoError recovery_checksum() { return {Kind::RecoveryChecksum, {}}; }
  static CryptoError bad_vault_key() { return {Kind::BadVaultKey, {}}; }
  static CryptoError payload(std::string message) { return {Kind::Payload, std::move(message)}; }

  Kind kind() const { return kind_; }
  // The carried message (Kdf and Payload only; empty otherwise).
  const std::string& message() const { return message_; }
  std::string display() const;

  bool operator==(const CryptoError&) const = default;

 private:
  CryptoError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace tuq::crypto
