// minisign verification against fixtures from the minisign tool: both
// signature forms verify; a changed byte, another key, a changed trusted
// comment or a damaged signature file never does.

#include "tuq/desktop/update/minisign.hpp"

#include <gtest/gtest.h>

#include "update_fixtures.hpp"

namespace tuq::desktop::update {
namespace {

using namespace fixtures;

class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    mine_ = SigningKey::make(dir_->path(), "mine");
    other_ = SigningKey::make(dir_->path(), "other");
    content_ = "#!/bin/sh\necho package\n" + std::string(3000, 'x');
    write_file(*dir_ / "package", content_);
    prehashed_ = mine_.sign(*dir_ / "package");
    legacy_ = mine_.sign(*dir_ / "package", true);
    by_other_ = other_.sign(*dir_ / "package");
  }
  static void TearDownTestSuite() { delete dir_; }

  static minisign::PublicKey key(const SigningKey& k) {
    auto parsed = minisign::decode_public_key(k.pubkey_base64());
    EXPECT_TRUE(parsed.ok());
    return *parsed;
  }

  static inline TempDir* dir_ = nullptr;
  static inline SigningKey mine_, other_;
  static inline std::string content_, prehashed_, legacy_, by_other_;
};

TEST_F(MinisignTest, BothFormsVerifyAndAnswerTheTrustedComment) {
  for (const std::string* sig : {&prehashed_, &legacy_}) {
    auto verified = minisign::verify(key(mine_), *sig, bytes_of(content_));
    ASSERT_TRUE(verified.ok()) << verified.error().display();
    EXPECT_EQ(*verified, "tuq test package");
  }
  // The two files really are the two forms.
  EXPECT_EQ(
      crypto::kdf::base64_decode(prehashed_.substr(prehashed_.find('\n') + 1, 100)).value()[1],
      'D');
  EXPECT_EQ(crypto::kdf::base64_decode(legacy_.substr(legacy_.find('\n') + 1, 100)).value()[1],
            'd');
}

TEST_F(MinisignTest, EveryChangedByteOfThePackageIsRefused) {
  for (const std::string* sig : {&prehashed_, &legacy_}) {
    for (std::size_t i = 0; i < content_.size(); i += 97) {
      std::string changed = content_;
      changed[i] = static_cast<char>(changed[i] ^ 0x01);
      auto verified = minisign::verify(key(mine_), *sig, bytes_of(changed));
      ASSERT_FALSE(verified.ok()) << "byte " << i;
      EXPECT_EQ(verified.error().display(), "更新包的签名校验失败：文件与签名对不上，可能被改动过");
    }
    EXPECT_FALSE(minisign::verify(key(mine_), *sig, bytes_of(content_ + "x")).ok());
    EXPECT_FALSE(minisign::verify(key(mine_), *sig, {}).ok());
  }
}

TEST_F(MinisignTest, AnotherKeyIsRefusedByItsKeyId) {
  auto verified = minisign::verify(key(mine_), by_other_, bytes_of(content_));
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().display(), "更新包不是用配置的公钥签名的（密钥 ID 不符）");

  // The other key's signature relabelled with our key id still fails.
  minisign::PublicKey forged = key(other_);
  forged.key = key(mine_).key;
  EXPECT_FALSE(minisign::verify(forged, by_other_, bytes_of(content_)).ok());
  minisign::PublicKey other_id = key(mine_);
  other_id.key_id = key(other_).key_id;
  EXPECT_FALSE(minisign::verify(other_id, by_other_, bytes_of(content_)).ok());
}

TEST_F(MinisignTest, AChangedTrustedCommentIsRefused) {
  for (const std::string* sig : {&prehashed_, &legacy_}) {
    std::string changed = *sig;
    const auto at = changed.find("tuq test package");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, 3, "TUQ");
    auto verified = minisign::verify(key(mine_), changed, bytes_of(content_));
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().display(), "更新包签名里的可信注释校验失败，签名可能被改动过");
  }
}

TEST_F(MinisignTest, ADamagedSignatureFileIsRefused) {
  std::vector<std::string> damaged;
  for (std::size_t cut : {0ul, 10ul, prehashed_.find('\n') + 1, prehashed_.size() / 2,
                          prehashed_.rfind("trusted comment"), prehashed_.size() - 10}) {
    damaged.push_back(prehashed_.substr(0, cut));
  }
  std::string swapped = prehashed_;  // "ED" announced as "Ed"
  const auto line = swapped.find('\n') + 1;
  ASSERT_EQ(swapped.substr(line, 2), "RU");
  swapped.replace(line, 2, "RW");
  damaged.push_back(swapped);
  damaged.push_back(prehashed_ + "\nextra line\n");
  damaged.push_back("untrusted comment: x\nnot base64!\ntrusted comment: y\nzzzz\n");
  for (const std::string& sig : damaged) {
    EXPECT_FALSE(minisign::verify(key(mine_), sig, bytes_of(content_)).ok()) << sig;
  }
}

TEST_F(MinisignTest, PublicKeyForms) {
  const std::string file = read_file(mine_.public_file);
  EXPECT_TRUE(minisign::parse_public_key(file).ok());
  EXPECT_EQ(minisign::parse_public_key(file.substr(file.find('\n') + 1))->key, key(mine_).key);
  // The build setting holds the whole file in base64. minisign writes the key
  // id in the file's comment without leading zeros, so the file's length (and
  // the setting's) varies from key to key.
  EXPECT_EQ(mine_.pubkey_base64().size(), (file.size() + 2) / 3 * 4);
  EXPECT_EQ(minisign::decode_public_key(mine_.pubkey_base64())->key, key(mine_).key);
  for (const std::string& bad : std::vector<std::string>{
           "", "not base64", base64_of("x\ny\n"), base64_of(file.substr(0, file.size() - 8)),
           base64_of("comment\n" + file.substr(file.find('\n') + 1))}) {
    auto parsed = minisign::decode_public_key(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(parsed.error().display(), "更新公钥无效：不是 minisign 公钥");
  }
}

}  // namespace
}  // namespace tuq::desktop::update
