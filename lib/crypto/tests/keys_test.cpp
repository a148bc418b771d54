/*
 * Tests how a vault key is wrapped under password-derived keys and opened again. A commit seals
 * the vault key with the wrap key, bound to the login name and version, and tags the resulting
 * base64 text with the verify key. Opening runs its checks in a fixed order, and the tests pin
 * which error each kind of damage gives. The master verifier is a separate value tying a vault key
 * to a verify key. Derived keys are made once for the suite, while each test gets its own vault
 * key and commit.
 */
#include "tuq/crypto/keys.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "crypto_hex.hpp"
#include "tuq/crypto/aead.hpp"
#include "tuq/crypto/verify.hpp"

namespace tuq::crypto {
namespace {

using testing::bytes_of;
using testing::outcome;

// Stands for a wrong version, a tag that doesn't match and a plaintext of the wrong length, so the
// text alone doesn't tell which check refused.
constexpr const char* kBadVaultKey = "库密钥密文长度不正确";
constexpr const char* kDecryptFailed = "解密失败：密钥不对或数据已被篡改";
constexpr const char* kTooShort = "密文长度不足，无法解析出 nonce";
constexpr const char* kBase64Error = "条目载荷无法解析：base64 解码失败";
constexpr const char* kEmptyName = "账号名不能为空";

// Derivations are shared by the whole suite (KdfWork::Test keeps them cheap).
class KeysTest : public ::testing::Test {
 protected:
  // Bob shares alice's password and other_pw_ shares her name, so each differs from alice_ in one
  // input only.
  static void SetUpTestSuite() {
    alice_ = new DerivedKeys(*kdf::derive("alice", Secret("pw"), KdfWork::Test));
    bob_ = new DerivedKeys(*kdf::derive("bob", Secret("pw"), KdfWork::Test));
    other_pw_ = new DerivedKeys(*kdf::derive("alice", Secret("pw2"), KdfWork::Test));
  }
  static void TearDownTestSuite() {
    delete alice_;
    delete bob_;
    delete other_pw_;
  }
  static DerivedKeys* alice_;
  static DerivedKeys* bob_;
  static DerivedKeys* other_pw_;

  // Must stay declared before commit_, whose initialiser reads it. googletest builds a new fixture
  // object for each test, after SetUpTestSuite has filled alice_.
  VaultKey vault_ = VaultKey::generate();
  KeyCommit commit_ = *keys::commit_vault_key("Alice", vault_, *alice_, 3);
};

DerivedKeys* KeysTest::alice_ = nullptr;
DerivedKeys* KeysTest::bob_ = nullptr;
DerivedKeys* KeysTest::other_pw_ = nullptr;

TEST_F(KeysTest, CommitOpensUnderAnyFormOfTheName) {
  EXPECT_EQ(commit_.wrap_salt, kdf::base64_encode(*kdf::account_salt("alice")));
  EXPECT_EQ(commit_.wrap_salt.size(), 44u);
  // The sealed key is 32 + 40 = 72 bytes, which is 96 base64 characters without padding; the
  // 32-byte salt and tag take 44 each.
  EXPECT_EQ(commit_.key_commit.size(), 96u);
  EXPECT_EQ(commit_.commit_tag.size(), 44u);
  EXPECT_EQ(commit_.key_version, 3);
  for (const char* name : {"alice", "ALICE", "  Alice\n", "\u3000alice"}) {
    const auto opened = keys::open_vault_key(name, commit_, *alice_, 3);
    ASSERT_TRUE(opened.ok()) << outcome(opened) << " for " << name;
    EXPECT_TRUE(opened->bytes() == vault_.bytes());
  }
}

// The salt depends on the name alone. The blob changes with its fresh nonce, and the tag changes
// because it covers the blob's text.
TEST_F(KeysTest, TwoCommitsOfOneKeyDifferButShareTheSalt) {
  const KeyCommit again = *keys::commit_vault_key("alice", vault_, *alice_, 3);
  EXPECT_EQ(again.wrap_salt, commit_.wrap_salt);
  EXPECT_NE(again.key_commit, commit_.key_commit);
  EXPECT_NE(again.commit_tag, commit_.commit_tag);
}

TEST_F(KeysTest, OpenChecksInOrder) {
  const auto tag = *kdf::base64_decode(commit_.commit_tag);
  std::vector<std::uint8_t> altered_tag = tag;
  // Flipping a bit before encoding keeps the base64 valid, so the case reaches the tag comparison
  // instead of failing at decoding.
  altered_tag[5] ^= 0x01;
  const std::vector<std::uint8_t> tag31(tag.begin(), tag.begin() + 31);
  const std::vector<std::uint8_t> blob39(39, 0x11);

  // A blob holding 31 key bytes under the right wrap key, context and tag.
  const auto short_blob =
      *aead::seal(alice_->wrap, std::vector<std::uint8_t>(31, 9), *keys::wrap_context("alice", 3));
  KeyCommit short_key = commit_;
  short_key.key_commit = kdf::base64_encode(short_blob);
  // The tag is recomputed for the new blob. With the old one the tag check would give the same
  // kBadVaultKey, and the case would pass without testing the plaintext length.
  short_key.commit_tag = kdf::base64_encode(keys::commit_tag(alice_->verify, short_key.key_commit));

  // Made for version 4 but labelled 3.
  KeyCommit relabelled = *keys::commit_vault_key("alice", vault_, *alice_, 4);
  // The label now equals the expected version, so the first check passes and only the version
  // sealed into the context can refuse it.
  relabelled.key_version = 3;

  // The order is version, key_commit decoding, name, opening, commit_tag. Several cases break more
  // than one thing so that the error shows which check came first: the first has a wrong version,
  // bad base64 and an empty name, and must report the version.
  const struct {
    const char* what;
    std::function<void(KeyCommit&)> change;
    std::string name;
    const DerivedKeys* keys;
    std::int64_t expected_version;
    const char* error;
  } cases[] = {
      {"version first, before decoding", [](KeyCommit& c) { c.key_commit = "!!"; }, "", alice_, 4,
       kBadVaultKey},
      {"key_commit decoded before the name", [](KeyCommit& c) { c.key_commit = "!!"; }, " ", alice_,
       3, kBase64Error},
      {"name before opening", [](KeyCommit& c) { c.commit_tag = "!!"; }, "\t", alice_, 3,
       kEmptyName},
      {"empty key_commit", [](KeyCommit& c) { c.key_commit = ""; }, "alice", alice_, 3, kTooShort},
      {"39-byte blob", [&](KeyCommit& c) { c.key_commit = kdf::base64_encode(blob39); }, "alice",
       alice_, 3, kTooShort},
      {"wrong password before the tag", [](KeyCommit& c) { c.commit_tag = "!!"; }, "alice",
       other_pw_, 3, kDecryptFailed},
      {"other name, same password", [](KeyCommit&) {}, "bob", bob_, 3, kDecryptFailed},
      {"other name, same keys", [](KeyCommit&) {}, "bob", alice_, 3, kDecryptFailed},
      {"sealed for another version", [&](KeyCommit& c) { c = relabelled; }, "alice", alice_, 3,
       kDecryptFailed},
      {"commit_tag not base64", [](KeyCommit& c) { c.commit_tag = "Zg"; }, "alice", alice_, 3,
       kBase64Error},
      {"commit_tag changed", [&](KeyCommit& c) { c.commit_tag = kdf::base64_encode(altered_tag); },
       "alice", alice_, 3, kBadVaultKey},
      {"commit_tag of 31 bytes", [&](KeyCommit& c) { c.commit_tag = kdf::base64_encode(tag31); },
       "alice", alice_, 3, kBadVaultKey},
      {"commit_tag empty", [](KeyCommit& c) { c.commit_tag = ""; }, "alice", alice_, 3,
       kBadVaultKey},
      {"tag covers the untrimmed key_commit",
       [](KeyCommit& c) { c.key_commit = "  " + c.key_commit + "\n"; }, "alice", alice_, 3,
       kBadVaultKey},
      {"plaintext not 32 bytes", [&](KeyCommit& c) { c = short_key; }, "alice", alice_, 3,
       kBadVaultKey},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so no change carries over to the next.
    KeyCommit commit = commit_;
    c.change(commit);
    EXPECT_EQ(outcome(keys::open_vault_key(c.name, commit, *c.keys, c.expected_version)), c.error)
        << c.what;
  }
  // Surrounding white space on commit_tag is ignored by its decoding.
  KeyCommit padded = commit_;
  // Padding key_commit in the table fails because the tag covers its text as stored; nothing
  // covers the text of commit_tag itself.
  padded.commit_tag = " " + padded.commit_tag + "\r\n";
  EXPECT_TRUE(keys::open_vault_key("alice", padded, *alice_, 3).ok());
}

TEST_F(KeysTest, WrapContext) {
  // The context holds the normalised name and the version in signed decimal, so spellings of one
  // name agree and versions don't.
  EXPECT_EQ(*keys::wrap_context(" ALICE ", 1), "tuq/key-commit/v1:alice:1");
  EXPECT_EQ(*keys::wrap_context("Ann Lee", -5), "tuq/key-commit/v1:ann lee:-5");
  EXPECT_EQ(outcome(keys::wrap_context("\u3000", 1)), kEmptyName);
  EXPECT_EQ(outcome(keys::commit_vault_key("  ", vault_, *alice_, 1)), kEmptyName);
}

TEST_F(KeysTest, CommitWithPassword) {
  auto made = keys::commit_with_password("Alice", Secret("pw"), vault_, KdfWork::Test, 7);
  ASSERT_TRUE(made.ok()) << outcome(made);
  EXPECT_TRUE(made->keys.wrap == alice_->wrap && made->keys.verify == alice_->verify);
  // Opening with the suite's own keys shows that the commit was sealed under the keys returned
  // beside it.
  const auto opened = keys::open_vault_key("alice", made->commit, *alice_, 7);
  ASSERT_TRUE(opened.ok()) << outcome(opened);
  EXPECT_TRUE(opened->bytes() == vault_.bytes());
  EXPECT_EQ(outcome(keys::commit_with_password(" ", Secret("pw"), vault_, KdfWork::Test, 7)),
            kEmptyName);
}

TEST(KeysConstantTimeEq, Table) {
  // Differences sit in the first byte, in the last byte and in the length, so a comparison that
  // skips either end or stops at the shorter input fails here.
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {{"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
               {"abc", "ab", false}, {"", "a", false},     {"xbc", "abc", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(keys::constant_time_eq(bytes_of(c.a), bytes_of(c.b)), c.equal) << c.a << "|" << c.b;
  }
}

TEST_F(KeysTest, MasterVerifierMatchesOnlyItsKeys) {
  const Key32 stored = verify::compute_from(*alice_, vault_);
  EXPECT_TRUE(stored == verify::compute(vault_, alice_->verify));
  EXPECT_TRUE(verify::matches_from(stored, *alice_, vault_));
  EXPECT_TRUE(verify::matches(stored, vault_, alice_->verify));

  std::vector<std::uint8_t> v(stored.begin(), stored.end());
  auto longer = v;
  // Its first 32 bytes still match, so only the length check can refuse this one.
  longer.push_back(0);
  auto shorter = v;
  shorter.pop_back();
  auto changed = v;
  changed[31] ^= 0x80;
  EXPECT_FALSE(verify::matches_from(longer, *alice_, vault_));
  EXPECT_FALSE(verify::matches_from(shorter, *alice_, vault_));
  EXPECT_FALSE(verify::matches_from(changed, *alice_, vault_));
  EXPECT_FALSE(verify::matches_from({}, *alice_, vault_));
  // The last two checks change one key each: first the vault key with the right verify key, then
  // the reverse.
  EXPECT_FALSE(verify::matches_from(v, *alice_, VaultKey::generate()));
  EXPECT_FALSE(verify::matches_from(v, *other_pw_, vault_));
}

}  // namespace
}  // namespace tuq::crypto
