/*
 * Turns a login name and master password into three 32-byte keys. The normalised name is hashed
 * into a salt, Argon2id stretches the password with it, and HKDF-SHA256 splits the result by label
 * into auth, wrap and verify. DerivedKeys zeroes its contents when moved from or destroyed. The
 * strict base64 codec used for wrapped keys, tags, salts and proofs is here too.
 */
#include "tuq/crypto/kdf.hpp"

#include <sodium.h>

#include "tuq/base/text.hpp"
#include "tuq/base/wipe.hpp"
#include "tuq/crypto/detail/primitives.hpp"

namespace tuq::crypto {

// Memory in KiB comes first, then passes and lanes: 65536 is the 64 MiB that describe() prints.
// Changing these numbers changes the derived keys, so vault keys wrapped earlier would no longer
// open with their password.
KdfParams KdfWork::params() const {
  if (*this == Test) return {8192, 1, 1, 32};
  if (*this == Least) return {8, 1, 1, 32};
  return {65536, 3, 1, 32};
}

std::string KdfWork::describe() const {
  if (*this == Test) return "Argon2id m=8MiB t=1 p=1 (仅测试)";
  if (*this == Least) return "Argon2id m=8KiB t=1 p=1 (仅测试)";
  return "Argon2id m=64MiB t=3 p=1";
}

namespace {

void zero(DerivedKeys& k) {
  sodium_memzero(k.auth.data(), k.auth.size());
  sodium_memzero(k.wrap.data(), k.wrap.size());
  sodium_memzero(k.verify.data(), k.verify.size());
}

}  // namespace

DerivedKeys::DerivedKeys(DerivedKeys&& other) noexcept
    : auth(other.auth), wrap(other.wrap), verify(other.verify) {
  zero(other);
}

DerivedKeys& DerivedKeys::operator=(DerivedKeys&& other) noexcept {
  // Without this test a self-assignment would zero the keys it should keep.
  if (this != &other) {
    auth = other.auth;
    wrap = other.wrap;
    verify = other.verify;
    zero(other);
  }
  return *this;
}

DerivedKeys::~DerivedKeys() {
  zero(*this);
}

DerivedKeys DerivedKeys::duplicate() const {
  DerivedKeys copy;
  copy.auth = auth;
  copy.wrap = wrap;
  copy.verify = verify;
  return copy;
}

namespace kdf {
namespace {

constexpr std::string_view kSaltLabel = "tuq/salt/v1:";

}  // namespace

Result<std::string, CryptoError> normalize_login_name(std::string_view login_name) {
  // " Alice " and "alice" both become "alice" and so share a salt and a wrap context. A name of
  // white space alone is empty after trimming and is refused.
  std::string lowered = text::to_lower(text::trim(login_name));
  if (lowered.empty()) return fail(CryptoError::empty_account_name());
  return lowered;
}

Result<Key32, CryptoError> account_salt(std::string_view login_name) {
  TUQ_TRY(const std::string name, normalize_login_name(login_name));
  return detail::sha256(detail::as_bytes(kSaltLabel), detail::as_bytes(name));
}

Result<DerivedKeys, CryptoError> derive(std::string_view login_name,
                                        std::span<const std::uint8_t> password, KdfWork work) {
  TUQ_TRY(const Key32 salt, account_salt(login_name));

  Key32 master;
  if (auto r = detail::argon2id(work.params(), password, salt, master); !r) {
    return fail(CryptoError::kdf(std::move(r).error()));
  }
  // The stretched password serves only as HKDF input, so it is wiped as soon as the extract step
  // has used it.
  Key32 prk = detail::hkdf_extract(master);
  wipe_bytes(master.data(), master.size());

  DerivedKeys keys;
  // The label alone tells the three keys apart. None can be computed from another, so
  // derive_auth_hash() can give out auth without revealing wrap. Changing a label changes its key.
  detail::hkdf_expand(prk, "tuq/auth/v1", keys.auth);
  detail::hkdf_expand(prk, "tuq/wrap/v1", keys.wrap);
  detail::hkdf_expand(prk, "tuq/verify/v1", keys.verify);
  wipe_bytes(prk.data(), prk.size());
  return keys;
}

Result<DerivedKeys, CryptoError> derive(std::string_view login_name, const Secret& password,
                                        KdfWork work) {
  return derive(login_name, password.bytes(), work);
}

Result<std::string, CryptoError> derive_auth_hash(std::string_view login_name,
                                                  const Secret& password, KdfWork work) {
  TUQ_TRY(const DerivedKeys keys, derive(login_name, password, work));
  return base64_encode(keys.auth);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // This length includes the terminator: 45 for 32 bytes, leaving 44 characters after the resize.
  const std::size_t len = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // drop the terminator
  return out;
}

Result<std::vector<std::uint8_t>, CryptoError> base64_decode(std::string_view text) {
  const std::string_view body = text::trim(text);
  // An upper bound that libsodium then trims through len: 96 characters reserve 75 bytes and
  // decode to 72. The extra 3 cover what the division rounds away.
  std::vector<std::uint8_t> out(body.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // No ignore set and no end pointer: every character must be consumed,
  // padding included, and spare bits must be zero.
  if (sodium_base642bin(out.data(), out.size(), body.data(), body.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail(CryptoError::payload("base64 解码失败"));
  }
  out.resize(len);
  return out;
}

}  // namespace kdf
}  // namespace tuq::crypto
