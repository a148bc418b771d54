#pragma once
// Password derivation: login name → account salt (SHA-256) → master key
// (Argon2id over the master password) → three HKDF-SHA256 keys. Also the
// canonical standard base64 used for all account material.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tuq/base/result.hpp"
#include "tuq/crypto/error.hpp"
#include "tuq/crypto/secret.hpp"

namespace tuq::crypto {

using Key32 = std::array<std::uint8_t, 32>;

// Argon2id cost parameters.
struct KdfParams {
  std::uint32_t memory_kib;
  std::uint32_t passes;
  std::uint32_t lanes;
  std::uint32_t output_len;
};

// The cost setting of the password derivation. Every caller in the product
// passes KdfWork::Normal; KdfWork::Test exists for fast tests only, and
// KdfWork::Least for the sync simulation, whose devices sign in thousands of
// times a run and never meet a real attacker. Keys derived under one setting
// do not open material made under another.
class KdfWork {
 public:
  static const KdfWork Normal;  // 64 MiB, 3 passes, 1 lane
  static const KdfWork Test;    // 8 MiB, 1 pass, 1 lane
  static const KdfWork Least;   // 8 KiB, 1 pass, 1 lane: the least Argon2id takes

  // The Argon2id parameters of this setting.
  KdfParams params() const;
  // "Argon2id m=64MiB t=3 p=1", "Argon2id m=8MiB t=1 p=1 (仅测试)" or
  // "Argon2id m=8KiB t=1 p=1 (仅测试)".
  std::string describe() const;

  bool operator==(const KdfWork&) const = default;

 private:
  constexpr explicit KdfWork(int id) : id_(id) {}
  int id_;
};

inline constexpr KdfWork KdfWork::Normal{0};
inline constexpr KdfWork KdfWork::Test{1};
inline constexpr KdfWork KdfWork::Least{2};

// The three keys of one login name and master password. Zeroed on
// destruction; copies only through duplicate(); no printed form.
class DerivedKeys {
 public:
  DerivedKeys() = default;
  DerivedKeys(const DerivedKeys&) = delete;
  DerivedKeys& operator=(const DerivedKeys&) = delete;
  // The moved-from keys are zeroed.
  DerivedKeys(DerivedKeys&& other) noexcept;
  DerivedKeys& operator=(DerivedKeys&& other) noexcept;
  ~DerivedKeys();

  DerivedKeys duplicate() const;

  Key32 auth{};    // its base64 is the authentication hash sent to the server
  Key32 wrap{};    // seals the vault key
  Key32 verify{};  // keys the commitment tag and the master verifier
};

namespace kdf {

// Trims Unicode white space, then full Unicode lower-casing. Fails with
// EmptyAccountName when nothing is left.
Result<std::string, CryptoError> normalize_login_name(std::string_view login_name);

// SHA-256("tuq/salt/v1:" ‖ normalised name).
Result<Key32, CryptoError> account_salt(std::string_view login_name);

// Argon2id (version 0x13) over the password bytes exactly as given, salted
// with the account salt, then HKDF-SHA256 into auth, wrap and verify.
// Fails with EmptyAccountName before any costly work, or with Kdf when
// Argon2id refuses.
Result<DerivedKeys, CryptoError> derive(std::string_view login_name,
                                        std::span<const std::uint8_t> password, KdfWork work);
Result<DerivedKeys, CryptoError> derive(std::string_view login_name, const Secret& password,
                                        KdfWork work);

// Base64 of `auth` of derive(); the keys are wiped before returning.
Result<std::string, CryptoError> derive_auth_hash(std::string_view login_name,
                                                  const Secret& password, KdfWork work);

// Standard base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Trims white space, then accepts only canonical standard base64 (padding
// required, no inner white space, zero spare bits). Fails with Payload
// "base64 解码失败".
Result<std::vector<std::uint8_t>, CryptoError> base64_decode(std::string_view text);

}  // namespace kdf
}  // namespace tuq::crypto
