/*
 * Checks the AEAD functions against a published XChaCha20-Poly1305 vector and then against their
 * own output. A blob is a 24-byte nonce, the ciphertext and a 16-byte tag, so it is 40 bytes
 * longer than its plaintext, and the length tests rest on that sum. Failures are compared by
 * display text, which tells a blob too short to parse from one that fails authentication.
 */
#include "tuq/crypto/aead.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "crypto_hex.hpp"
#include "tuq/crypto/random.hpp"

namespace tuq::crypto {
namespace {

using testing::bytes_of;
using testing::counting;
using testing::from_hex;
using testing::outcome;

constexpr const char* kTooShort = "密文长度不足，无法解析出 nonce";
constexpr const char* kDecryptFailed = "解密失败：密钥不对或数据已被篡改";

// draft-irtf-cfrg-xchacha-03, A.3.1.
struct DraftVector {
  std::vector<std::uint8_t> key = counting(0x80, 32);
  std::vector<std::uint8_t> aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  std::vector<std::uint8_t> blob;

  // Nonce, ciphertext and tag are joined in the order open reads them, giving 24 + 114 + 16 = 154
  // bytes.
  DraftVector() {
    blob = counting(0x40, 24);
    const auto ct = from_hex(
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f"
        "4eda7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f"
        "76b2383565d3fff921f9664c97637da9768812f615c68b13b52e");
    const auto tag = from_hex("c0875924c1c7987947deafd8780acf49");
    blob.insert(blob.end(), ct.begin(), ct.end());
    blob.insert(blob.end(), tag.begin(), tag.end());
  }
  aead::Key k() const { return aead::Key(key.data(), 32); }
};

TEST(AeadVectors, XChaCha20Poly1305DraftA31) {
  const DraftVector v;
  ASSERT_EQ(v.plaintext.size(), 114u);
  ASSERT_EQ(v.blob.size(), 24u + 114u + 16u);
  const auto plain = aead::open(v.k(), v.blob, v.aad);
  ASSERT_TRUE(plain.ok()) << outcome(plain);
  EXPECT_EQ(plain->bytes(), bytes_of(v.plaintext));
  const auto same = aead::open_with_context(v.k(), v.blob, v.aad);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->bytes(), plain->bytes());
}

TEST(AeadOpen, EveryFlippedBitFails) {
  const DraftVector v;
  // Nonce, ciphertext and tag: every bit of the blob.
  for (std::size_t i = 0; i < v.blob.size() * 8; ++i) {
    auto blob = v.blob;
    // Bit i lives in byte i / 8 at position i % 8: i = 197 flips bit 5 of byte 24, the first
    // ciphertext byte. The copy is made afresh each round, so exactly one bit is wrong.
    blob[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
    ASSERT_EQ(outcome(aead::open(v.k(), blob, v.aad)), kDecryptFailed) << "bit " << i;
  }
  // Associated data.
  for (std::size_t i = 0; i < v.aad.size() * 8; ++i) {
    auto aad = v.aad;
    aad[i / 8] ^= static_cast<std::uint8_t>(1u << (i % 8));
    ASSERT_EQ(outcome(aead::open(v.k(), v.blob, aad)), kDecryptFailed) << "aad bit " << i;
  }
  auto shorter_aad = v.aad;
  // Every remaining byte is right here, so this shows that the length of the associated data is
  // authenticated too.
  shorter_aad.pop_back();
  EXPECT_EQ(outcome(aead::open(v.k(), v.blob, shorter_aad)), kDecryptFailed);
  auto key = v.key;
  key[31] ^= 1;
  EXPECT_EQ(outcome(aead::open(aead::Key(key.data(), 32), v.blob, v.aad)), kDecryptFailed);
}

TEST(AeadOpen, LengthBoundary) {
  const auto key = counting(1, 32);
  const aead::Key k(key.data(), 32);
  // 39 is one byte less than nonce plus tag, so not even an empty plaintext could fit.
  for (std::size_t n : {0u, 1u, 24u, 39u}) {
    const std::vector<std::uint8_t> blob(n, 0x55);
    EXPECT_EQ(outcome(aead::open(k, blob, "")), kTooShort) << n;
  }
  // 40 is the smallest blob that parses. Random bytes pass the length check and then fail at the
  // tag.
  for (std::size_t n : {40u, 41u, 100u}) {
    std::vector<std::uint8_t> blob(n);
    random_fill(blob);
    EXPECT_EQ(outcome(aead::open(k, blob, "")), kDecryptFailed) << n;
  }
}

TEST(AeadSeal, SealsOpenWithFreshNonces) {
  const auto key = counting(7, 32);
  const aead::Key k(key.data(), 32);
  const struct {
    std::string plaintext;
    std::string aad;
  } cases[] = {
      {"", ""}, {"", "tuq/record/v1:u:login"}, {"hello", ""}, {std::string(5000, 'x'), "a"}};
  for (const auto& c : cases) {
    const auto a = aead::seal(k, bytes_of(c.plaintext), c.aad);
    const auto b = aead::seal(k, bytes_of(c.plaintext), c.aad);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), c.plaintext.size() + 40);
    // Key, text and associated data are the same for both seals, so only the nonce can make the
    // blobs differ.
    EXPECT_NE(*a, *b) << "nonce reused";
    for (const auto* blob : {&*a, &*b}) {
      const auto plain = aead::open(k, *blob, c.aad);
      ASSERT_TRUE(plain.ok()) << outcome(plain);
      EXPECT_EQ(plain->bytes(), bytes_of(c.plaintext));
    }
    EXPECT_EQ(outcome(aead::open(k, *a, c.aad + "x")), kDecryptFailed);
  }
  // The context goes in as bytes and is given to open as text; both forms must authenticate the
  // same two bytes.
  const auto forwarded = aead::seal_with_context(k, bytes_of("x"), bytes_of("ad"));
  ASSERT_TRUE(forwarded.ok());
  EXPECT_TRUE(aead::open(k, *forwarded, "ad").ok());
}

TEST(AeadSeal, RandomNoncesDiffer) {
  EXPECT_NE(aead::random_nonce(), aead::random_nonce());
}

TEST(AeadThreads, ConcurrentSealOpenAndPasswords) {
  const auto key = counting(3, 32);
  const aead::Key k(key.data(), 32);
  // Each thread writes only its own element, so no lock is needed, and the counts are read only
  // after the joins. With std::vector<bool> neighbouring elements could share a byte and race.
  std::vector<int> failures(6, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string text = aead::generate_password(20);
        const auto blob = aead::seal(k, bytes_of(text), "ad");
        // A failed seal is turned into an open of an empty blob, which is refused as too short, so
        // one check below counts either failure.
        const auto plain = blob.ok() ? aead::open(k, *blob, "ad") : aead::open(k, {}, "ad");
        if (!plain.ok() || plain->bytes() != bytes_of(text)) ++failures[t];
      }
    });
  }
  for (auto& t : threads)
    t.join();
  for (const int f : failures)
    EXPECT_EQ(f, 0);
}

TEST(AeadPassword, LengthClampAndAlphabet) {
  // Requests are clamped to 8..128. UINT64_MAX would expose a length that is narrowed or wrapped
  // before it is clamped.
  const struct {
    std::uint64_t asked;
    std::size_t got;
  } cases[] = {{0, 8},     {1, 8},     {7, 8},     {8, 8},      {9, 9},           {20, 20},
               {127, 127}, {128, 128}, {129, 128}, {1000, 128}, {UINT64_MAX, 128}};
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::set<char> seen;
  for (const auto& c : cases) {
    const std::string pw = aead::generate_password(c.asked);
    EXPECT_EQ(pw.size(), c.got) << c.asked;
    for (const char ch : pw) {
      ASSERT_NE(alphabet.find(ch), std::string::npos);
      seen.insert(ch);
    }
  }
  // Adds 60 * 128 = 7680 draws to the 700 made by the table, so the chance of missing a given
  // symbol is (63/64)^8380, about e^-132.
  for (int i = 0; i < 60; ++i) {
    for (const char ch : aead::generate_password(128))
      seen.insert(ch);
  }
  // Over ~8000 uniform draws every one of the 64 symbols shows up.
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_NE(aead::generate_password(20), aead::generate_password(20));
}

}  // namespace
}  // namespace tuq::crypto
