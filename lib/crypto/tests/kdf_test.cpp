/*
 * Pins key derivation to fixed values layer by layer: HKDF-SHA256, Argon2id and base64, then the
 * login name, the salt and the derived keys. A typed name is trimmed and lower-cased, the salt
 * follows from that normalised name, and derive turns name, password and work setting into an
 * auth, a wrap and a verify key. Spellings of one name must therefore agree, while another
 * password or work setting must give other keys. One test runs derive at KdfWork::Normal; the rest
 * use the cheaper settings.
 */
#include "tuq/crypto/kdf.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "crypto_hex.hpp"
#include "tuq/crypto/detail/primitives.hpp"

namespace tuq::crypto {
namespace {

using testing::bytes_of;
using testing::from_hex;
using testing::outcome;
using testing::to_hex;

constexpr const char* kBase64Error = "条目载荷无法解析：base64 解码失败";

TEST(KdfVectors, HkdfSha256Rfc5869Case3) {
  const std::vector<std::uint8_t> ikm(22, 0x0b);
  const Key32 prk = detail::hkdf_extract(ikm);
  EXPECT_EQ(to_hex(prk), "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04");
  // 42 bytes take one full 32-byte HMAC block and 10 bytes of a second, so the chaining between
  // blocks is checked as well.
  std::vector<std::uint8_t> okm(42);
  detail::hkdf_expand(prk, "", okm);
  EXPECT_EQ(to_hex(okm),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(KdfVectors, Argon2idReference) {
  Key32 out;
  ASSERT_TRUE(
      detail::argon2id({65536, 2, 1, 32}, bytes_of("password"), bytes_of("somesalt"), out).ok());
  EXPECT_EQ(to_hex(out), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

TEST(KdfVectors, Argon2idRefusalCarriesItsDescription) {
  Key32 out;
  // Five bytes of salt fall below Argon2's minimum of eight, which "somesalt" in the test above
  // just meets.
  const auto r = detail::argon2id(KdfWork::Test.params(), bytes_of("pw"), bytes_of("short"), out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Salt is too short");
}

TEST(KdfVectors, Base64Rfc4648) {
  // Lengths 0 to 6 cover each remainder modulo 3: one byte left over gives "==", two give "=",
  // none gives no padding.
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(kdf::base64_encode(bytes_of(c.plain)), c.encoded) << c.plain;
    const auto decoded = kdf::base64_decode(c.encoded);
    ASSERT_TRUE(decoded.ok()) << c.encoded;
    EXPECT_EQ(*decoded, bytes_of(c.plain)) << c.encoded;
  }
}

TEST(KdfBase64, TrimsWhiteSpaceAroundOnly) {
  // Trimming covers Unicode white space such as U+3000 and U+00A0, not just ASCII. Text that is
  // all white space decodes to no bytes and is not an error.
  const struct {
    const char* text;
    const char* plain;
  } accepted[] = {
      {" Zm9vYg==\n", "foob"}, {"\r\n\tZm9v \n", "foo"}, {"\u3000Zm8=\u00a0", "fo"}, {"", ""},
      {"  \n\t ", ""},
  };
  for (const auto& c : accepted) {
    const auto r = kdf::base64_decode(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, bytes_of(c.plain)) << c.text;
  }
  // Each byte string has one accepted spelling. In "Zh==" the h is 100001, whose last four bits
  // belong to no byte; ignoring them would yield "f", the same as "Zg==".
  const char* refused[] = {
      "Zg",          // padding left off
      "Zm8",         // padding left off
      "Zg=",         // padding cut short
      "Zg===",       // too much padding
      "Zm9v Yg==",   // space inside
      "Zm9v\nYg==",  // line break inside
      "Zm9v!Yg==",   // outside the alphabet
      "Zm9v-_==",    // URL-safe alphabet
      "Zh==",        // spare bits not zero
      "Zm9=",        // spare bits not zero
      "Z===",        // a lone symbol
      "====",        // padding alone
      "Zg==Zg==",    // data after padding
      "\u200bZg==",  // zero-width space is not white space
  };
  for (const char* text : refused) {
    EXPECT_EQ(outcome(kdf::base64_decode(text)), kBase64Error) << text;
  }
}

TEST(KdfBase64, ThirtyTwoBytesGiveFortyFourCharacters) {
  const std::string text = kdf::base64_encode(Key32{});
  EXPECT_EQ(text.size(), 44u);
  // 32 bytes are ten groups of three and one of two, so 11 * 4 = 44 characters with a single "="
  // at the end.
  EXPECT_EQ(text.substr(42), "A=");
}

TEST(KdfNames, Normalisation) {
  const struct {
    const char* typed;
    const char* normalised;
  } cases[] = {
      {" Alice ", "alice"},
      {"\u3000Bob\u3000\t\n", "bob"},      // ideographic space trimmed
      {"\u00a0Ann Lee\u2029", "ann lee"},  // inner space kept
      {"ΟΔΟΣ", "οδος"},                    // capital sigma at the end: final sigma
      {"ΣΑΣ x", "σας x"},                  // final sigma before a space
      {"İstanbul", "i\u0307stanbul"},      // one character becomes two
      {"\u200bzed", "\u200bzed"},          // zero-width space is not white space
      {"alice", "alice"},
  };
  for (const auto& c : cases) {
    const auto r = kdf::normalize_login_name(c.typed);
    ASSERT_TRUE(r.ok()) << c.typed;
    EXPECT_EQ(*r, c.normalised) << c.typed;
    // Names may be normalised again by later calls, so a second pass must change nothing, or the
    // same account would get a different salt.
    EXPECT_EQ(*kdf::normalize_login_name(*r), *r) << "normalising twice changes " << c.typed;
  }
  // The three entry points must report a blank name with the same error, and a name made only of
  // Unicode spaces counts as blank.
  for (const char* blank : {"", "   ", " \t\r\n", "\u3000", "\u00a0\u2003"}) {
    EXPECT_EQ(outcome(kdf::normalize_login_name(blank)), "账号名不能为空");
    EXPECT_EQ(outcome(kdf::account_salt(blank)), "账号名不能为空");
    EXPECT_EQ(outcome(kdf::derive(blank, bytes_of("pw"), KdfWork::Test)), "账号名不能为空");
  }
}

TEST(KdfSalt, ReferenceValue) {
  // All three normalise to "alice". A salt that varied with spelling would give the user other
  // keys after typing a capital letter.
  for (const char* name : {"alice", "  ALICE\n", "\u3000Alice"}) {
    const auto salt = kdf::account_salt(name);
    ASSERT_TRUE(salt.ok());
    EXPECT_EQ(to_hex(*salt), "2f7cf939b993c39a678371c4680c21e3e3aa191f9278566a0f795d431ab0949a")
        << name;
  }
}

TEST(KdfDerive, TestWorkReferenceValues) {
  const auto keys = kdf::derive(" Alice ", bytes_of("pw"), KdfWork::Test);
  ASSERT_TRUE(keys.ok()) << outcome(keys);
  // Reference vectors, so printing them on a mismatch reveals nothing.
  EXPECT_EQ(to_hex(keys->auth), "47390cc09b8d15a3299d08c372ce3d85f2510fbe8df28e61ff464c990a4f8197");
  EXPECT_EQ(to_hex(keys->wrap), "fdce2463402b76ad63d1de99b79953730058a205a49ce0fdb5fc177f729e10ab");
  EXPECT_EQ(to_hex(keys->verify),
            "9b022e0dc3dfa0fe4f8e8ce435865f61c668203aa6d14db07873c4dfc6368d8b");

  // The Secret overload and the normalised name must lead to the same three keys as raw bytes and
  // " Alice " did.
  const auto same = kdf::derive("alice", Secret("pw"), KdfWork::Test);
  ASSERT_TRUE(same.ok());
  // EXPECT_TRUE prints only the expression on failure, where EXPECT_EQ would print the key bytes.
  EXPECT_TRUE(same->auth == keys->auth && same->wrap == keys->wrap && same->verify == keys->verify);

  const auto auth_hash = kdf::derive_auth_hash("ALICE", Secret("pw"), KdfWork::Test);
  ASSERT_TRUE(auth_hash.ok());
  // The auth hash is the auth key in base64, not a further hash of it.
  EXPECT_EQ(*auth_hash, kdf::base64_encode(keys->auth));
}

// Unlike login names, passwords are neither trimmed nor lower-cased, and derive accepts an empty
// one.
TEST(KdfDerive, PasswordsAreTakenExactly) {
  const auto base = kdf::derive("alice", bytes_of("pw"), KdfWork::Test);
  const auto spaced = kdf::derive("alice", bytes_of("pw "), KdfWork::Test);
  const auto upper = kdf::derive("alice", bytes_of("PW"), KdfWork::Test);
  const auto empty = kdf::derive("alice", Secret(""), KdfWork::Test);
  ASSERT_TRUE(base.ok() && spaced.ok() && upper.ok() && empty.ok());
  EXPECT_TRUE(base->auth != spaced->auth);
  EXPECT_TRUE(base->auth != upper->auth);
  EXPECT_TRUE(base->auth != empty->auth);
}

TEST(KdfDerive, NormalWorkReferenceValue) {
  // The one test that pays for a full derivation.
  const auto keys = kdf::derive(" Alice ", bytes_of("pw"), KdfWork::Normal);
  ASSERT_TRUE(keys.ok()) << outcome(keys);
  EXPECT_EQ(to_hex(keys->auth), "d212b8129f0ae6addc32e3adb327a24848eb2aac62670f6ffb1ace8a0b50fc9b");
}

TEST(KdfThreads, ConcurrentDerivationsAgree) {
  // First use of libsodium and OpenSSL's HKDF happens on several threads at once.
  constexpr int kThreads = 4;
  std::vector<std::string> auth(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&auth, i] {
      const auto keys = kdf::derive(" Alice ", bytes_of("pw"), KdfWork::Test);
      // Each thread fills only its own string. A failed derivation leaves it empty, so the
      // comparison after the joins reports it.
      if (keys.ok()) auth[i] = to_hex(keys->auth);
    });
  }
  for (auto& t : threads)
    t.join();
  for (const auto& a : auth) {
    EXPECT_EQ(a, "47390cc09b8d15a3299d08c372ce3d85f2510fbe8df28e61ff464c990a4f8197");
  }
}

TEST(KdfWorkSetting, ParamsAndDescription) {
  const KdfParams normal = KdfWork::Normal.params();
  EXPECT_EQ(normal.memory_kib, 65536u);
  EXPECT_EQ(normal.passes, 3u);
  EXPECT_EQ(normal.lanes, 1u);
  EXPECT_EQ(normal.output_len, 32u);
  const KdfParams test = KdfWork::Test.params();
  EXPECT_EQ(test.memory_kib, 8192u);
  EXPECT_EQ(test.passes, 1u);
  EXPECT_EQ(test.lanes, 1u);
  EXPECT_EQ(test.output_len, 32u);
  const KdfParams least = KdfWork::Least.params();
  // 8 KiB is the least memory Argon2 allows for one lane.
  EXPECT_EQ(least.memory_kib, 8u);
  EXPECT_EQ(least.passes, 1u);
  EXPECT_EQ(least.lanes, 1u);
  EXPECT_EQ(least.output_len, 32u);
  // describe shows 65536 KiB as 64MiB and 8192 KiB as 8MiB, but keeps KiB for the least setting,
  // which is below one MiB.
  EXPECT_EQ(KdfWork::Normal.describe(), "Argon2id m=64MiB t=3 p=1");
  EXPECT_EQ(KdfWork::Test.describe(), "Argon2id m=8MiB t=1 p=1 (仅测试)");
  EXPECT_EQ(KdfWork::Least.describe(), "Argon2id m=8KiB t=1 p=1 (仅测试)");
}

TEST(KdfWorkSetting, EachSettingDerivesItsOwnKeys) {
  // The least setting is one Argon2id accepts, and keys made under one
  // setting never open what another sealed.
  const auto least = kdf::derive("alice", bytes_of("pw"), KdfWork::Least);
  const auto test = kdf::derive("alice", bytes_of("pw"), KdfWork::Test);
  ASSERT_TRUE(least.ok()) << outcome(least);
  ASSERT_TRUE(test.ok()) << outcome(test);
  // Name and password are the same in both calls, so only the work setting can account for the
  // difference.
  EXPECT_TRUE(least->auth != test->auth);
  EXPECT_TRUE(least->wrap != test->wrap);
}

}  // namespace
}  // namespace tuq::crypto
