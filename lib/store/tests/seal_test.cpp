/*
 * Checks KeyFileSealer, which seals bytes with a key stored as user.key in a private directory.
 * protect creates the directory and the key on first use, while unprotect works only with a key
 * that already exists and needs the same entropy and an unchanged blob. The tests compare the blob
 * layout with direct libsodium calls, alter blobs, key files and directories between calls, and
 * let several threads race to create the first key. Refusals are compared with two fixed messages,
 * one for each direction.
 */
#include "tuq/store/seal.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tuq::store::seal {
namespace {

namespace fs = std::filesystem;

// The complete displayed texts, prefix included. Each direction has a single message whatever the
// cause, so a test must arrange its setup so that only one cause is possible.
const std::string kProtectFailed = "数据不合法：系统拒绝加密这份凭据（DPAPI 失败）";
const std::string kUnprotectFailed =
    "数据不合法：解不开这份凭据（多半是换了 Windows 账号或换了机器）";

// The view of a literal ends before its terminating zero, so the vector holds just the visible
// characters.
std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses lstat so that a symlink would be examined itself and not its target. The mask also keeps
// the setuid, setgid and sticky bits, so a comparison with 0700 requires those to be clear too.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class SealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tuq-seal-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Two levels below the temporary folder, so that sealing must create them.
  fs::path key_dir(const char* name = "user") const { return root_ / name / "tuq-seal"; }

  fs::path root_;
  // Both values are constant for the whole test, so a blob that fails to open can be put down to
  // what the test changed.
  const std::vector<std::uint8_t> entropy_ = bytes("0123456789abcdef0123456789abcdef");
  const std::vector<std::uint8_t> plain_ = bytes(R"({"login_name":"a","password":"hunter2"})");
};

TEST_F(SealTest, RoundTripCreatesOnePrivateKey) {
  KeyFileSealer sealer(key_dir());
  auto blob = sealer.protect(plain_, entropy_);
  ASSERT_TRUE(blob.ok());
  // The overhead is 4 bytes of header, 24 of nonce and 16 of tag, 44 together. The 39 bytes of
  // plain_ therefore give a blob of 83.
  EXPECT_EQ(blob->size(), plain_.size() + 4 + 24 + 16);
  const std::string blob_text(blob->begin(), blob->end());
  // The password must not be readable in the stored bytes.
  EXPECT_EQ(blob_text.find("hunter2"), std::string::npos);

  auto opened = sealer.unprotect(*blob, entropy_);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->bytes(), plain_);

  EXPECT_EQ(mode_of(key_dir()), 0700u);
  EXPECT_EQ(mode_of(key_dir() / "user.key"), 0600u);
  const auto key = read_file(key_dir() / "user.key");
  EXPECT_EQ(key.size(), 32u);

  // A second sealing reuses the key, with a fresh nonce, and leaves no
  // temporary key file behind.
  auto again = sealer.protect(plain_, entropy_);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*again, *blob);
  EXPECT_EQ(read_file(key_dir() / "user.key"), key);
  EXPECT_EQ(std::distance(fs::directory_iterator(key_dir()), fs::directory_iterator()), 1);

  // Empty input is valid: the blob is then just the 44 bytes of overhead, and opening it succeeds
  // with no bytes, which differs from a failure.
  auto empty = sealer.protect({}, entropy_);
  ASSERT_TRUE(empty.ok());
  auto opened_empty = sealer.unprotect(*empty, entropy_);
  ASSERT_TRUE(opened_empty.ok());
  EXPECT_TRUE(opened_empty->bytes().empty());
}

// The stored layout, checked against libsodium directly so that key files
// and blobs written before keep opening: "tqs" 0x01, then nonce, ciphertext
// and tag of XChaCha20-Poly1305 with the header and the entropy as
// associated data.
TEST_F(SealTest, BlobLayoutIsHeaderThenXChaCha20Poly1305) {
  KeyFileSealer sealer(key_dir());
  auto blob = sealer.protect(plain_, entropy_);
  ASSERT_TRUE(blob.ok());
  const auto key = read_file(key_dir() / "user.key");
  ASSERT_EQ(key.size(), 32u);
  // Associated data is authenticated but not encrypted. It is the 4 header bytes followed by the
  // 32 of entropy, in this order; another order would make the tag check fail.
  std::vector<std::uint8_t> ad = {'t', 'q', 's', 0x01};
  ad.insert(ad.end(), entropy_.begin(), entropy_.end());
  ASSERT_EQ(std::vector<std::uint8_t>(blob->begin(), blob->begin() + 4),
            std::vector<std::uint8_t>(ad.begin(), ad.begin() + 4));

  // The ciphertext starts at offset 28, after 4 + 24 bytes. The output is 16 bytes shorter than
  // that input, because the tag is checked and not copied.
  std::vector<std::uint8_t> opened(plain_.size());
  unsigned long long opened_len = 0;
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                opened.data(), &opened_len, nullptr, blob->data() + 28, blob->size() - 28,
                ad.data(), ad.size(), blob->data() + 4, key.data()),
            0);
  EXPECT_EQ(opened, plain_);

  // The opposite direction: a blob put together here by libsodium alone must be accepted by
  // unprotect, which shows that the layout holds for reading as well as for writing.
  std::vector<std::uint8_t> by_hand(4 + 24 + plain_.size() + 16);
  std::copy(ad.begin(), ad.begin() + 4, by_hand.begin());
  // Any nonce will do, since unprotect takes it from the blob itself.
  randombytes_buf(by_hand.data() + 4, 24);
  unsigned long long sealed_len = 0;
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(
                by_hand.data() + 28, &sealed_len, plain_.data(), plain_.size(), ad.data(),
                ad.size(), nullptr, by_hand.data() + 4, key.data()),
            0);
  auto reopened = sealer.unprotect(by_hand, entropy_);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(reopened->bytes(), plain_);
}

TEST_F(SealTest, EveryMismatchIsRefused) {
  KeyFileSealer sealer(key_dir());
  KeyFileSealer other(key_dir("other"));
  auto blob = sealer.protect(plain_, entropy_);
  ASSERT_TRUE(blob.ok());
  ASSERT_TRUE(other.protect(plain_, entropy_).ok());  // gives `other` a key of its own

  // The order of the conditions matters: a successful result ends the test with false before
  // error() is called.
  auto refused = [](const Result<WipingBytes, StoreError>& r) {
    return !r.ok() && r.error().kind() == StoreError::Kind::Invalid &&
           r.error().display() == kUnprotectFailed;
  };
  // Differs from entropy_ in the last character only, f against F, so a single changed bit pattern
  // in the entropy is enough for a refusal.
  EXPECT_TRUE(refused(sealer.unprotect(*blob, bytes("0123456789abcdef0123456789abcdeF"))));
  EXPECT_TRUE(refused(sealer.unprotect(*blob, {})));
  EXPECT_TRUE(refused(other.unprotect(*blob, entropy_)));
  // Changes one bit in each of the 83 bytes in turn, which covers header, nonce, ciphertext and
  // tag.
  for (std::size_t i = 0; i < blob->size(); ++i) {
    auto flipped = *blob;
    flipped[i] ^= 0x01;
    EXPECT_TRUE(refused(sealer.unprotect(flipped, entropy_))) << "byte " << i;
  }
  // Tries the lengths 0 to 82. Those below 44 have no room for header, nonce and tag, so they have
  // to be refused before the offsets are used.
  for (std::size_t n = 0; n < blob->size(); ++n) {
    std::vector<std::uint8_t> cut(blob->begin(), blob->begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_TRUE(refused(sealer.unprotect(cut, entropy_))) << "length " << n;
  }
}

TEST_F(SealTest, UnsafeKeyFilesAreRefusedAndKept) {
  struct Case {
    const char* name;
    // Receives the key directory after a first sealing has filled it, so user.key is there to be
    // altered.
    std::function<void(const fs::path& dir)> tamper;
    // Giving a file to another user takes root rights, so these cases are skipped for other users.
    bool needs_root;
  };
  // Each row spoils one property and leaves the rest intact. The short key, for example, has 31
  // bytes where 32 are needed, but keeps its mode and owner.
  const Case cases[] = {
      {"key readable by others (0644)",
       [](const fs::path& d) { fs::permissions(d / "user.key", fs::perms(0644)); }, false},
      {"key readable by the group (0640)",
       [](const fs::path& d) { fs::permissions(d / "user.key", fs::perms(0640)); }, false},
      {"key writable by others (0602)",
       [](const fs::path& d) { fs::permissions(d / "user.key", fs::perms(0602)); }, false},
      {"directory writable by others",
       [](const fs::path& d) { fs::permissions(d, fs::perms(0777)); }, false},
      {"key too short", [](const fs::path& d) { fs::resize_file(d / "user.key", 31); }, false},
      {"key is a symlink to a good key",
       [](const fs::path& d) {
         // The moved key keeps its content and mode, so the link itself is the only thing left to
         // object to.
         fs::rename(d / "user.key", d.parent_path() / "moved.key");
         fs::create_symlink(d.parent_path() / "moved.key", d / "user.key");
       },
       false},
      {"key owned by another user",
       [](const fs::path& d) { ASSERT_EQ(::lchown((d / "user.key").c_str(), 65534, 65534), 0); },
       true},
      {"directory owned by another user",
       [](const fs::path& d) { ASSERT_EQ(::lchown(d.c_str(), 65534, 65534), 0); }, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    const fs::path dir = root_ / ("case" + std::to_string(n++)) / "tuq-seal";
    KeyFileSealer sealer(dir);
    auto blob = sealer.protect(plain_, entropy_);
    // Sealing must work before the change, otherwise the later refusals would prove nothing about
    // it.
    ASSERT_TRUE(blob.ok());
    c.tamper(dir);
    // Read after the change, since cutting the key to 31 bytes alters the content that has to be
    // preserved.
    const auto key_before = read_file(dir / "user.key");

    auto sealed = sealer.protect(plain_, entropy_);
    ASSERT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.error().display(), kProtectFailed);
    auto opened = sealer.unprotect(*blob, entropy_);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().display(), kUnprotectFailed);
    // Refused, never replaced by a new key.
    EXPECT_EQ(read_file(dir / "user.key"), key_before);
  }
}

TEST_F(SealTest, UnsealingNeverCreatesAKey) {
  KeyFileSealer donor(key_dir("donor"));
  auto blob = donor.protect(plain_, entropy_);
  ASSERT_TRUE(blob.ok());

  KeyFileSealer missing_dir(key_dir());
  auto r = missing_dir.unprotect(*blob, entropy_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), kUnprotectFailed);
  // Looks at the parent of the key directory, so not even the upper level may have been created.
  EXPECT_FALSE(fs::exists(root_ / "user"));

  // Second round: the directory now exists with the right mode, so the missing key is the only
  // reason left for the refusal.
  fs::create_directories(key_dir());
  fs::permissions(key_dir(), fs::perms(0700));
  r = missing_dir.unprotect(*blob, entropy_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), kUnprotectFailed);
  EXPECT_TRUE(fs::is_empty(key_dir()));
}

TEST_F(SealTest, NoKeyLocationFailsBothWays) {
  KeyFileSealer nowhere{fs::path()};
  auto sealed = nowhere.protect(plain_, entropy_);
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error().display(), kProtectFailed);
  // 64 bytes are more than the 44 of an empty sealed text, so the length alone does not rule this
  // input out.
  auto opened = nowhere.unprotect(std::vector<std::uint8_t>(64, 0), entropy_);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().display(), kUnprotectFailed);
}

TEST_F(SealTest, DefaultKeyDirFollowsTheEnvironment) {
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  // An absent value removes the variable and an empty string sets it to nothing; the table below
  // needs both.
  auto put = [](const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  };
  const auto old_xdg = saved("XDG_DATA_HOME");
  const auto old_home = saved("HOME");
  struct Case {
    std::optional<std::string> xdg, home;
    fs::path expected;
  };
  // An unset, empty or relative XDG_DATA_HOME falls back to HOME. With HOME unset or empty as
  // well, the result is the empty path, for which sealing fails in both directions.
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/tuq-seal"},
      {std::nullopt, "/home/u", "/home/u/.local/share/tuq-seal"},
      {"", "/home/u", "/home/u/.local/share/tuq-seal"},
      {"relative/data", "/home/u", "/home/u/.local/share/tuq-seal"},
      {std::nullopt, std::nullopt, fs::path()},
      {std::nullopt, "", fs::path()},
  };
  for (const auto& c : cases) {
    put("XDG_DATA_HOME", c.xdg);
    put("HOME", c.home);
    EXPECT_EQ(default_key_dir(), c.expected) << c.xdg.value_or("(unset)");
    EXPECT_EQ(KeyFileSealer::for_current_user().key_dir(), c.expected);
  }
  put("XDG_DATA_HOME", old_xdg);
  put("HOME", old_home);
}

TEST_F(SealTest, ConcurrentFirstSealsAgreeOnOneKey) {
  const KeyFileSealer sealer(key_dir());
  constexpr int kThreads = 8;
  // The vector gets its full size before the threads start. Each thread then assigns only its own
  // element, so no lock is needed.
  std::vector<Result<std::vector<std::uint8_t>, StoreError>> blobs(
      kThreads, fail(StoreError::invalid("not run")));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, because the loop changes i while the threads run.
    threads.emplace_back([&, i] { blobs[i] = sealer.protect(plain_, entropy_); });
  }
  for (auto& t : threads)
    t.join();
  // All blobs are opened through the one key left on disk, so a thread that had sealed with a key
  // of its own would be found out here.
  for (const auto& blob : blobs) {
    ASSERT_TRUE(blob.ok());
    auto opened = sealer.unprotect(*blob, entropy_);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->bytes(), plain_);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(key_dir()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tuq::store::seal
