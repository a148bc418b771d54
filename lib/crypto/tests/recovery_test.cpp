/*
 * Pins down the text form of recovery codes and the path by which a code unlocks a vault key. A
 * code is rendered, parsed back from loose typing, then run through a salted derivation whose key
 * seals the vault key under a context built from login name and key version. The fixture makes a
 * new sealed vault key for each test, and the tests reopen it with changed inputs. Refusals are
 * compared as full message texts, so rewording a message breaks these tests too.
 */
#include "tuq/crypto/recovery.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "crypto_hex.hpp"
#include "tuq/crypto/aead.hpp"

namespace tuq::crypto {
namespace {

using testing::counting;
using testing::outcome;

constexpr const char* kBadCode = "恢复码格式不正确";
// Reported when the code has the right shape but its check group fails; a wrong prefix, length or
// symbol gives kBadCode instead.
constexpr const char* kChecksum = "恢复码校验位对不上，请检查是否抄错";
// Expected for two refusals: a material version that differs from the requested one, and a
// decrypted key that is not 32 bytes long.
constexpr const char* kBadVaultKey = "库密钥密文长度不正确";
constexpr const char* kDecryptFailed = "解密失败：密钥不对或数据已被篡改";
constexpr const char* kBase64Error = "条目载荷无法解析：base64 解码失败";
constexpr const char* kEmptyName = "账号名不能为空";
// "TQ", eight data groups (20 bytes are 160 bits, or 32 symbols of 5 bits) and one check group: 2
// + 9 * 5 = 47 characters.
constexpr const char* kCountingDisplay = "TQ-000G-40R4-0M30-E209-185G-R38E-1W81-24GK-9S40";

RecoveryCode counting_code() {
  return *RecoveryCode::from_bytes(counting(0, 20));
}

std::string replace_all(std::string s, char from, char to) {
  for (char& c : s) {
    if (c == from) c = to;
  }
  return s;
}

TEST(RecoveryDisplay, ReferenceValues) {
  const RecoveryCode code = counting_code();
  const std::string display = code.to_display();
  EXPECT_EQ(display, kCountingDisplay);
  EXPECT_EQ(display.size(), 47u);
  EXPECT_EQ(code.to_display(), display);
  // The derivation text stops before the last dash and the check group: 47 - 5 = 42 characters.
  EXPECT_EQ(code.derivation_text(), display.substr(0, 42));

  const std::string zero = RecoveryCode::from_bytes(std::vector<std::uint8_t>(20))->to_display();
  EXPECT_EQ(zero.substr(0, 43), "TQ-0000-0000-0000-0000-0000-0000-0000-0000-");
  // The last symbol carries one check bit and four zero bits, so a rendered code ends in 0 or G.
  EXPECT_EQ(zero.substr(43), "BNCG");

  const RecoveryCode fresh = RecoveryCode::generate();
  const std::string text = fresh.to_display();
  ASSERT_EQ(text.size(), 47u);
  EXPECT_EQ(text.substr(0, 3), "TQ-");
  for (std::size_t i = 7; i < 47; i += 5)
    EXPECT_EQ(text[i], '-') << i;
  const auto parsed = recovery::parse_code(text);
  ASSERT_TRUE(parsed.ok()) << outcome(parsed);
  EXPECT_TRUE(parsed->bytes() == fresh.bytes());
}

TEST(RecoveryBase32, PartialBytesAndSpareBits) {
  // Sixteen one bits give three symbols of 11111 (Z) and one bit left over, padded to 10000, which
  // is 16 or G.
  EXPECT_EQ(recovery::base32_encode(std::vector<std::uint8_t>{0xff, 0xff}), "ZZZG");
  EXPECT_EQ(recovery::base32_encode(std::vector<std::uint8_t>{0x00, 0x01}), "000G");
  EXPECT_EQ(recovery::base32_encode({}), "");
  EXPECT_EQ(recovery::base32_encode(counting(0, 20)).size(), 32u);
  // Two bytes use 16 of the 20 bits, and the last four are ignored: G (10000), H (10001) and Z
  // (11111) share the top bit that counts.
  for (const char* symbols : {"ZZZG", "ZZZZ", "ZZZH"}) {
    const auto bytes = recovery::base32_decode(symbols);
    ASSERT_TRUE(bytes.ok()) << symbols;
    EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0xff, 0xff})) << symbols;
  }
  for (const char* bad : {"zzzg", "ZZZU", "ZZIZ", "ZZ-Z"}) {
    EXPECT_EQ(outcome(recovery::base32_decode(bad)), kBadCode) << bad;
  }
  EXPECT_EQ(recovery::render("ABCDEFGHJK"), "TQ-ABCD-EFGH-JK");
}

TEST(RecoveryParse, AcceptedVariants) {
  const std::string d = kCountingDisplay;
  std::string no_separators;
  for (char c : d) {
    if (c != '-') no_separators += c;
  }
  std::string lines = d.substr(0, 22) + "\r\n" + d.substr(23, 14) + "\n\t" + d.substr(38);
  std::string lower;
  for (char c : d)
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // The last check symbol is 0: any symbol from 0..15 reads the same.
  std::string same_half = d;
  same_half.back() = 'F';
  const std::string cases[] = {
      d,
      lower,
      replace_all(d, '-', ' '),
      replace_all(d, '-', '_'),
      no_separators,
      "tq" + no_separators.substr(2),
      lines,
      "  " + d + "\n",
      "TQ-" + replace_all(replace_all(d.substr(3), '0', 'O'), '1', 'I'),
      "TQ-" + replace_all(replace_all(d.substr(3), '0', 'o'), '1', 'l'),
      "TQ-" + replace_all(d.substr(3), '1', 'L'),
      same_half,
  };
  for (const auto& typed : cases) {
    const auto parsed = recovery::parse_code(typed);
    ASSERT_TRUE(parsed.ok()) << outcome(parsed) << " for " << typed;
    EXPECT_TRUE(parsed->bytes() == counting_code().bytes()) << typed;
  }
}

TEST(RecoveryParse, Refusals) {
  const std::string d = kCountingDisplay;
  std::string data_changed = d;
  data_changed[3] = '1';  // first data symbol 0 → 1
  std::string check_changed = d;
  check_changed[43] = 'A';  // first check symbol 9 → A
  std::string other_half = d;
  other_half.back() = 'G';  // 16: its top bit is the last check bit
  // The first three rows still have 38 valid symbols once separators are gone, so they reach the
  // check comparison; the others fail on shape.
  const struct {
    std::string typed;
    const char* error;
  } cases[] = {
      {data_changed, kChecksum},
      {check_changed, kChecksum},
      {other_half, kChecksum},
      {d.substr(0, 46), kBadCode},                                  // a symbol removed
      {d + "0", kBadCode},                                          // a symbol added
      {d.substr(0, 10) + "U" + d.substr(11), kBadCode},             // U is not mapped
      {"TX" + d.substr(2), kBadCode},                               // another prefix
      {d.substr(3), kBadCode},                                      // no prefix
      {d.substr(0, 20) + "*" + d.substr(21), kBadCode},             // other character
      {d.substr(0, 20) + "\xef\xbc\x90" + d.substr(21), kBadCode},  // full-width 0
      // Two symbols replaced by one two-byte character: 38 bytes after cleaning.
      {d.substr(0, 10) + "\xc3\xa9" + d.substr(12), kBadCode},
      {d.substr(0, 7) + "\u3000" + d.substr(8), kBadCode},  // ideographic space stays
      {"", kBadCode},
      {"TQ", kBadCode},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(recovery::parse_code(c.typed)), c.error) << c.typed;
  }
}

constexpr const char* kSalt = "AAECAwQFBgcICQoLDA0ODw==";  // 16 bytes

TEST(RecoveryKey, ParsedCodeDerivesTheSameKey) {
  const RecoveryCode code = RecoveryCode::generate();
  const RecoveryCode parsed = *recovery::parse_code(code.to_display());
  const auto a = recovery::derive_recovery_key(code, kSalt, KdfWork::Test);
  // White space around the salt is trimmed before decoding, so both calls derive from the same
  // bytes. A space inside the text is refused, as shown below.
  const auto b =
      recovery::derive_recovery_key(parsed, " \n" + std::string(kSalt) + "\r\n", KdfWork::Test);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_TRUE(a->view() == b->view());

  EXPECT_EQ(outcome(recovery::derive_recovery_key(code, "AAEC AwQ=", KdfWork::Test)), kBase64Error);
  // This salt is valid base64 for four bytes, so the refusal comes from the derivation parameters
  // and not from decoding.
  EXPECT_EQ(outcome(recovery::derive_recovery_key(code, "AAECAw==", KdfWork::Test)),
            "密钥派生参数不合法：Salt is too short");
}

TEST(RecoveryKey, ContextText) {
  EXPECT_EQ(*recovery::recovery_context(" Alice ", 2), "tuq/recovery-commit/v1:alice:2");
  // Lower-casing looks at the whole word: the last Σ becomes the final form ς, not σ. Changing
  // that rule would change the context, and commits sealed under such names would no longer open.
  EXPECT_EQ(*recovery::recovery_context("ΟΔΟΣ", -1), "tuq/recovery-commit/v1:οδος:-1");
  EXPECT_EQ(outcome(recovery::recovery_context(" \t", 1)), kEmptyName);
}

class RecoverySeal : public ::testing::Test {
 protected:
  RecoveryCode code_ = RecoveryCode::generate();
  VaultKey vault_ = VaultKey::generate();
  // Must stay declared after code_ and vault_: members are initialised in declaration order, and
  // this initialiser reads both.
  SealedRecovery sealed_ =
      *recovery::seal_recovery("alice", code_, kSalt, vault_, KdfWork::Test, 2);

  RecoveryMaterial material() const { return {sealed_.rec_salt, sealed_.rec_commit, 2}; }
};

TEST_F(RecoverySeal, OpensUnderAnyFormOfTheName) {
  EXPECT_EQ(sealed_.rec_salt, kSalt);
  // 96 base64 characters hold up to 72 bytes: the 32-byte vault key and up to 40 bytes added by
  // sealing.
  EXPECT_EQ(sealed_.rec_commit.size(), 96u);
  EXPECT_EQ(sealed_.proof.size(), 44u);
  EXPECT_EQ(sealed_.key_version, 2);
  // The name is trimmed and lower-cased before it enters the context. The ideographic space is
  // trimmed here, although parse_code refuses it inside a code.
  for (const char* name : {"alice", " ALICE\n", "\u3000Alice"}) {
    const auto opened = recovery::open_recovery(name, code_, material(), KdfWork::Test, 2);
    ASSERT_TRUE(opened.ok()) << outcome(opened) << " for " << name;
    EXPECT_TRUE(opened->bytes() == vault_.bytes());
  }
  const RecoveryCode typed = *recovery::parse_code(code_.to_display());
  EXPECT_TRUE(recovery::open_recovery("alice", typed, material(), KdfWork::Test, 2).ok());
}

TEST_F(RecoverySeal, OpenFailures) {
  // Sealed for version 3 but later presented as version 2, so the version comparison passes and
  // the mismatch surfaces only through the context during decryption.
  const std::string other_version =
      recovery::seal_recovery("alice", code_, kSalt, vault_, KdfWork::Test, 3)->rec_commit;
  const std::string too_short = kdf::base64_encode(std::vector<std::uint8_t>(39));
  // The plaintext has the usual 32 bytes, so length gives no reason to refuse; the key and context
  // are what differ.
  const std::string wrong_length = kdf::base64_encode(*aead::seal(
      std::array<std::uint8_t, 32>{}, std::vector<std::uint8_t>(32), std::string_view("x")));
  std::string altered = sealed_.rec_commit;
  // Swaps in a different letter whatever stood there. Both are base64 symbols, so the text still
  // decodes and the change is caught by decryption.
  altered[10] = altered[10] == 'A' ? 'B' : 'A';
  const RecoveryCode other_code = RecoveryCode::generate();
  const struct {
    const char* what;
    std::string name;
    // Held by pointer because RecoveryCode cannot be copied.
    const RecoveryCode* code;
    std::string salt;
    std::string commit;
    std::int64_t material_version;
    const char* error;
  } cases[] = {
      // The version is checked before anything, even a broken salt.
      {"material version differs", "alice", &code_, "!!", "!!", 3, kBadVaultKey},
      {"bad salt", "alice", &code_, "AAE", sealed_.rec_commit, 2, kBase64Error},
      {"short salt", "alice", &code_, "AAECAw==", sealed_.rec_commit, 2,
       "密钥派生参数不合法：Salt is too short"},
      {"blank name after derivation", " ", &code_, kSalt, "!!", 2, kEmptyName},
      {"bad sealed text", "alice", &code_, kSalt, "!!", 2, kBase64Error},
      {"short sealed key", "alice", &code_, kSalt, too_short, 2, "密文长度不足，无法解析出 nonce"},
      {"other login name", "bob", &code_, kSalt, sealed_.rec_commit, 2, kDecryptFailed},
      {"sealed for another version", "alice", &code_, kSalt, other_version, 2, kDecryptFailed},
      {"other code", "alice", &other_code, kSalt, sealed_.rec_commit, 2, kDecryptFailed},
      {"other salt", "alice", &code_, "AAECAwQFBgcICQoLDA0OEA==", sealed_.rec_commit, 2,
       kDecryptFailed},
      {"sealed under another key", "alice", &code_, kSalt, wrong_length, 2, kDecryptFailed},
      {"altered blob", "alice", &code_, kSalt, altered, 2, kDecryptFailed},
  };
  // The blank-name row also carries a broken commit, so its expected error shows that the name is
  // checked before the sealed text is decoded.
  for (const auto& c : cases) {
    const RecoveryMaterial m{c.salt, c.commit, c.material_version};
    EXPECT_EQ(outcome(recovery::open_recovery(c.name, *c.code, m, KdfWork::Test, 2)), c.error)
        << c.what;
  }
}

TEST(RecoveryOpen, PlaintextOfAnotherLengthIsRefused) {
  // Sealed by hand: 31 bytes under the right recovery key and context.
  const RecoveryCode code = RecoveryCode::generate();
  const Secret key = *recovery::derive_recovery_key(code, kSalt, KdfWork::Test);
  // Decryption has to succeed for the length check to be reached, so key, name and version match
  // those given to open_recovery. The fixed-size span relies on the derived key holding 32 bytes.
  const auto blob =
      *aead::seal(std::span<const std::uint8_t, 32>(key.bytes().data(), 32),
                  std::vector<std::uint8_t>(31, 1), *recovery::recovery_context("alice", 1));
  const std::string commit = kdf::base64_encode(blob);
  const RecoveryMaterial m{kSalt, commit, 1};
  EXPECT_EQ(outcome(recovery::open_recovery("alice", code, m, KdfWork::Test, 1)), kBadVaultKey);
}

TEST_F(RecoverySeal, ProofDependsOnCodeAndSaltOnly) {
  // The name plays no part in the proof, so even an empty one is accepted here, while
  // seal_recovery below refuses a blank one.
  for (const char* name : {"alice", "bob", ""}) {
    const auto proof = recovery::prove_recovery(name, code_, kSalt, KdfWork::Test);
    ASSERT_TRUE(proof.ok()) << outcome(proof);
    EXPECT_EQ(*proof, sealed_.proof);
  }
  const auto via_seal =
      recovery::recovery_proof("carol", code_, kSalt, VaultKey::generate(), KdfWork::Test, 9);
  ASSERT_TRUE(via_seal.ok());
  EXPECT_EQ(*via_seal, sealed_.proof);
  EXPECT_NE(*recovery::prove_recovery("alice", code_, "AAECAwQFBgcICQoLDA0OEA==", KdfWork::Test),
            sealed_.proof);
  EXPECT_EQ(outcome(recovery::seal_recovery(" ", code_, kSalt, vault_, KdfWork::Test, 1)),
            kEmptyName);
}

TEST_F(RecoverySeal, SaltTextIsKeptAsPassed) {
  const std::string padded = "\n " + std::string(kSalt) + " \r\n";
  const auto sealed = recovery::seal_recovery("alice", code_, padded, vault_, KdfWork::Test, 2);
  ASSERT_TRUE(sealed.ok());
  // The salt text comes back with its padding although the derivation trims it. The commit then
  // opens with the unpadded text, so the seal depends on the decoded salt and not on its spelling.
  EXPECT_EQ(sealed->rec_salt, padded);
  EXPECT_EQ(sealed->proof, sealed_.proof);
  const RecoveryMaterial m{kSalt, sealed->rec_commit, 2};
  EXPECT_TRUE(recovery::open_recovery("alice", code_, m, KdfWork::Test, 2).ok());
}

TEST(RecoverySalt, SixteenRandomBytes) {
  const std::string a = recovery::new_recovery_salt();
  // Sixteen bytes fill six groups of up to three, at four characters each: 24.
  EXPECT_EQ(a.size(), 24u);
  EXPECT_EQ(kdf::base64_decode(a)->size(), 16u);
  EXPECT_NE(a, recovery::new_recovery_salt());
}

TEST(RecoveryRewrap, CommitsUnderTheNewPassword) {
  const VaultKey vault = VaultKey::generate();
  const auto made =
      recovery::rewrap_after_recovery("Alice", vault, Secret("new password"), KdfWork::Test, 5);
  ASSERT_TRUE(made.ok()) << outcome(made);
  // Derives the password keys independently, under the lower-case name. Opening works only if the
  // rewrap normalised "Alice" the same way and sealed for version 5.
  const auto keys = *kdf::derive("alice", Secret("new password"), KdfWork::Test);
  const auto opened = keys::open_vault_key("alice", made->commit, keys, 5);
  ASSERT_TRUE(opened.ok()) << outcome(opened);
  EXPECT_TRUE(opened->bytes() == vault.bytes());
}

}  // namespace
}  // namespace tuq::crypto
