/*
 * Maps an error's kind to its Chinese message. Kdf and Payload append the detail text stored in
 * the error; the other messages are fixed.
 */
#include "tuq/crypto/error.hpp"

namespace tuq::crypto {

std::string CryptoError::display() const {
  switch (kind_) {
    case Kind::Kdf:
      return "密钥派生参数不合法：" + message_;
    case Kind::EmptyAccountName:
      return "账号名不能为空";
    case Kind::CiphertextTooShort:
      return "密文长度不足，无法解析出 nonce";
    case Kind::DecryptFailed:
      return "解密失败：密钥不对或数据已被篡改";
    case Kind::BadRecoveryCode:
      return "恢复码格式不正确";
    case Kind::RecoveryChecksum:
      return "恢复码校验位对不上，请检查是否抄错";
    case Kind::BadVaultKey:
      return "库密钥密文长度不正确";
    case Kind::Payload:
      return "条目载荷无法解析：" + message_;
  }
  // Reached when kind_ matches no case above.
  return {};
}

}  // namespace tuq::crypto
