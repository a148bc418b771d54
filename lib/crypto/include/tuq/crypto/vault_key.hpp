#pragma once
// VaultKey: the random 32-byte key under which every entry is sealed. It
// rests and travels only wrapped (see keys.hpp). Zeroed on destruction;
// copies only through duplicate(); prints as "VaultKey(<redacted>)".

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "tuq/base/result.hpp"
#include "tuq/crypto/error.hpp"

namespace tuq::crypto {

class VaultKey {
 public:
  static constexpr std::size_t kSize = 32;

  // 32 bytes from the operating system's random source.
  static VaultKey generate();
  // Takes exactly 32 bytes; any other length fails with BadVaultKey.
  static Result<VaultKey, CryptoError> from_bytes(std::span<const std::uint8_t> bytes);

  VaultKey(const VaultKey&) = delete;
  VaultKey& operator=(const VaultKey&) = delete;
  // The moved-from key is zeroed.
  VaultKey(VaultKey&& other) noexcept;
  VaultKey& operator=(VaultKey&& other) noexcept;
  ~VaultKey();

  VaultKey duplicate() const { return VaultKey(bytes_); }

  // The key of every payload seal.
  const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }

  // "VaultKey(<redacted>)".
  std::string redacted() const { return "VaultKey(<redacted>)"; }

 private:
  explicit VaultKey(const std::array<std::uint8_t, kSize>& bytes) : bytes_(bytes) {}
  std::array<std::uint8_t, kSize> bytes_{};
};

inline std::ostream& operator<<(std::ostream& os, const VaultKey& k) {
  return os << k.redacted();
}

}  // namespace tuq::crypto
