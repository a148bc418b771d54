/*
 * Checks that secret-holding types do not leak their contents through printing, copying, moving or
 * destruction. Test printing must show a placeholder, copies must be asked for by name, and a
 * moved-from or destroyed key must leave zeros behind. The length checks on building from bytes
 * are covered as well.
 */
#include "tuq/crypto/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "crypto_hex.hpp"
#include "tuq/crypto/kdf.hpp"
#include "tuq/crypto/recovery.hpp"
#include "tuq/crypto/vault_key.hpp"

namespace tuq::crypto {
namespace {

using testing::counting;

TEST(SecretPrint, ShowsOnlyTheLength) {
  const Secret s("correct hors");  // 12 bytes
  EXPECT_EQ(s.redacted(), "Secret(<12 bytes>)");
  // GoogleTest prints values this way in failure messages, so a failing assertion must not reveal
  // the text.
  const std::string printed = ::testing::PrintToString(s);
  EXPECT_EQ(printed, "Secret(<12 bytes>)");
  EXPECT_EQ(printed.find("hors"), std::string::npos);
  EXPECT_EQ(Secret("").redacted(), "Secret(<0 bytes>)");
}

TEST(SecretPrint, KeysAndCodesAreRedacted) {
  EXPECT_EQ(::testing::PrintToString(VaultKey::generate()), "VaultKey(<redacted>)");
  EXPECT_EQ(::testing::PrintToString(RecoveryCode::generate()), "RecoveryCode(<redacted>)");
}

TEST(SecretCopy, OnlyExplicitAndMoveEmpties) {
  static_assert(!std::is_copy_constructible_v<Secret>);
  static_assert(!std::is_copy_constructible_v<DerivedKeys>);
  static_assert(!std::is_copy_constructible_v<VaultKey>);
  static_assert(!std::is_copy_constructible_v<RecoveryCode>);

  Secret a("pw with space ");
  Secret b = a.duplicate();
  EXPECT_EQ(b.view(), "pw with space ");
  Secret c = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT: checking the moved-from state on purpose
  EXPECT_EQ(c.view(), b.view());

  VaultKey k = VaultKey::generate();
  // Takes its own copy of the bytes, because the move below zeroes those inside k.
  const auto original = k.bytes();
  VaultKey moved = std::move(k);
  EXPECT_EQ(moved.bytes(), original);
  EXPECT_TRUE(std::all_of(k.bytes().begin(), k.bytes().end(), [](auto x) { return x == 0; }));
  EXPECT_EQ(moved.duplicate().bytes(), original);
}

// Destroys a T built in raw storage and reports whether every byte of the
// object is zero afterwards.
template <class T, class Make>
bool zero_after_destruction(Make make) {
  // Covers only the object's own bytes, not heap memory it owns. T should have no padding, since
  // this buffer starts uninitialised.
  alignas(T) unsigned char storage[sizeof(T)];
  T* obj = new (storage) T(make());
  // Ending the lifetime by hand keeps the buffer in scope, so its bytes can be inspected
  // afterwards.
  obj->~T();
  return std::all_of(std::begin(storage), std::end(storage),
                     [](unsigned char x) { return x == 0; });
}

TEST(SecretWipe, KeyMaterialIsZeroAfterDestruction) {
  EXPECT_TRUE(zero_after_destruction<VaultKey>([] { return VaultKey::generate(); }));
  EXPECT_TRUE(zero_after_destruction<RecoveryCode>([] { return RecoveryCode::generate(); }));
  EXPECT_TRUE(zero_after_destruction<DerivedKeys>([] {
    DerivedKeys k;
    // Each array gets a non-zero fill, so one that the destructor skipped would show up.
    k.auth.fill(1);
    k.wrap.fill(2);
    k.verify.fill(3);
    return k;
  }));
}

TEST(SecretWipe, FromBytesChecksLength) {
  EXPECT_TRUE(VaultKey::from_bytes(counting(0, 32)).ok());
  // One byte short here and one byte too many below: lengths must match exactly, and each type
  // reports its own error.
  EXPECT_EQ(VaultKey::from_bytes(counting(0, 31)).error(), CryptoError::bad_vault_key());
  EXPECT_TRUE(RecoveryCode::from_bytes(counting(0, 20)).ok());
  EXPECT_EQ(RecoveryCode::from_bytes(counting(0, 21)).error(), CryptoError::bad_recovery_code());
}

}  // namespace
}  // namespace tuq::crypto
