#include "tuq/store/seal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "posix_file.hpp"
#include "tuq/base/hex.hpp"
#include "tuq/base/user_dirs.hpp"
#include "tuq/base/wipe.hpp"
#include "tuq/crypto/aead.hpp"
#include "tuq/crypto/random.hpp"

namespace tuq::store::seal {

namespace {

using posix::UniqueFd;

constexpr char kKeyName[] = "user.key";
constexpr std::size_t kKeySize = crypto::aead::Key::extent;
// "tqs" and the blob format version; authenticated along with the entropy.
// The rest of the blob is what crypto::aead::seal makes: nonce, ciphertext,
// tag.
constexpr std::array<std::uint8_t, 4> kHeader = {'t', 'q', 's', 0x01};
constexpr std::size_t kOverhead = kHeader.size() + crypto::aead::kOverheadBytes;

StoreError protect_failed() {
  return StoreError::invalid("系统拒绝加密这份凭据（DPAPI 失败）");
}

StoreError unprotect_failed() {
  return StoreError::invalid("解不开这份凭据（多半是换了 Windows 账号或换了机器）");
}

// The key bytes, wiped when they go away.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { wipe_bytes(bytes_.data(), bytes_.size()); }
  std::span<std::uint8_t, kKeySize> bytes() { return bytes_; }
  crypto::aead::Key view() const { return bytes_; }
  unsigned char* data() { return bytes_.data(); }

 private:
  std::array<std::uint8_t, kKeySize> bytes_{};
};

enum class KeyState { Ready, Missing, Refused };

// A directory that someone else owns or may write to could have its key
// swapped or removed behind our back.
bool dir_is_ours(int dir_fd) {
  struct stat st {};
  if (::fstat(dir_fd, &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

KeyState read_key(int dir_fd, Key& key) {
  UniqueFd fd = posix::open_at(dir_fd, kKeyName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (!fd.valid()) return errno == ENOENT ? KeyState::Missing : KeyState::Refused;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return KeyState::Refused;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(kKeySize)) {
    return KeyState::Refused;
  }
  return posix::read_exact(fd.get(), key.data(), kKeySize) == 0 ? KeyState::Ready
                                                                : KeyState::Refused;
}

// Writes a fresh key under a private name and links it into place, so that a
// crash never leaves a short key behind and two first sealings at once agree
// on one key (the loser reads the winner's).
KeyState create_key(int dir_fd, Key& key) {
  std::array<std::uint8_t, 8> suffix{};
  crypto::random_fill(suffix);
  const std::string tmp = std::string(kKeyName) + "." + hex::encode(suffix) + ".tmp";

  UniqueFd fd = posix::open_at(dir_fd, tmp.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!fd.valid()) return KeyState::Refused;
  crypto::random_fill(key.bytes());
  const bool written = ::fchmod(fd.get(), 0600) == 0 &&
                       posix::write_all(fd.get(), key.data(), kKeySize) == 0 &&
                       ::fsync(fd.get()) == 0 && fd.close() == 0;
  const bool linked = written && ::linkat(dir_fd, tmp.c_str(), dir_fd, kKeyName, 0) == 0;
  const int link_error = errno;
  ::unlinkat(dir_fd, tmp.c_str(), 0);
  if (linked) {
    ::fsync(dir_fd);
    return KeyState::Ready;
  }
  if (written && link_error == EEXIST) return read_key(dir_fd, key);
  return KeyState::Refused;
}

std::vector<std::uint8_t> associated_data(std::span<const std::uint8_t> entropy) {
  // Sized once and filled in place: GCC 12 misreads a grow-by-insert here as
  // an out-of-bounds copy.
  std::vector<std::uint8_t> ad(kHeader.size() + entropy.size());
  std::copy(kHeader.begin(), kHeader.end(), ad.begin());
  std::copy(entropy.begin(), entropy.end(),
            ad.begin() + static_cast<std::ptrdiff_t>(kHeader.size()));
  return ad;
}

}  // namespace

std::filesystem::path default_key_dir() {
  const std::filesystem::path home = user_dirs::data_home();
  if (home.empty()) return {};
  return home / "tuq-seal";
}

KeyFileSealer::KeyFileSealer(std::filesystem::path key_dir) : key_dir_(std::move(key_dir)) {
  // A trailing slash would make open(2) follow a symlinked key directory.
  if (!key_dir_.empty() && !key_dir_.has_filename()) key_dir_ = key_dir_.parent_path();
}

KeyFileSealer KeyFileSealer::for_current_user() {
  return KeyFileSealer(default_key_dir());
}

Result<std::vector<std::uint8_t>, StoreError> KeyFileSealer::protect(
    std::span<const std::uint8_t> plain, std::span<const std::uint8_t> entropy) const {
  if (key_dir_.empty()) return fail(protect_failed());

  std::error_code ec;
  std::filesystem::create_directories(key_dir_.parent_path(), ec);  // mkdir reports failures
  if (::mkdir(key_dir_.c_str(), 0700) != 0 && errno != EEXIST) return fail(protect_failed());
  UniqueFd dir =
      posix::open_file(key_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!dir.valid() || !dir_is_ours(dir.get())) return fail(protect_failed());

  Key key;
  KeyState state = read_key(dir.get(), key);
  if (state == KeyState::Missing) state = create_key(dir.get(), key);
  if (state != KeyState::Ready) return fail(protect_failed());

  auto sealed = crypto::aead::seal(key.view(), plain, associated_data(entropy));
  if (!sealed) return fail(protect_failed());
  // Sized once and filled in place (see associated_data).
  std::vector<std::uint8_t> blob(kHeader.size() + sealed->size());
  std::copy(kHeader.begin(), kHeader.end(), blob.begin());
  std::copy(sealed->begin(), sealed->end(),
            blob.begin() + static_cast<std::ptrdiff_t>(kHeader.size()));
  return blob;
}

Result<WipingBytes, StoreError> KeyFileSealer::unprotect(
    std::span<const std::uint8_t> blob, std::span<const std::uint8_t> entropy) const {
  if (key_dir_.empty()) return fail(unprotect_failed());
  if (blob.size() < kOverhead || !std::equal(kHeader.begin(), kHeader.end(), blob.begin())) {
    return fail(unprotect_failed());
  }

  // Opening never creates anything: no directory, no key.
  UniqueFd dir =
      posix::open_file(key_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!dir.valid() || !dir_is_ours(dir.get())) return fail(unprotect_failed());
  Key key;
  if (read_key(dir.get(), key) != KeyState::Ready) return fail(unprotect_failed());

  auto plain =
      crypto::aead::open(key.view(), blob.subspan(kHeader.size()), associated_data(entropy));
  if (!plain) return fail(unprotect_failed());
  return std::move(*plain);
}

}  // namespace tuq::store::seal
