#pragma once
// Sealing small secrets for the current user of this computer, so that a file
// copied to another account or machine cannot be opened. `Sealer` is the one
// interface; on Linux `KeyFileSealer` keeps a random per-user key in a file
// only that user can read (a Windows build would put DPAPI behind the same
// interface). There is never a plaintext fallback.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "tuq/base/result.hpp"
#include "tuq/base/wipe.hpp"
#include "tuq/store/error.hpp"

namespace tuq::store::seal {

class Sealer {
 public:
  virtual ~Sealer() = default;

  // Seals `plain` bound to `entropy` (the same entropy must be given to
  // unprotect). Fails with StoreError::Invalid "系统拒绝加密这份凭据（DPAPI 失败）".
  virtual Result<std::vector<std::uint8_t>, StoreError> protect(
      std::span<const std::uint8_t> plain, std::span<const std::uint8_t> entropy) const = 0;

  // Opens a blob made by protect. Any mismatch (another user or key, other
  // entropy, damaged bytes, no key at all) fails with StoreError::Invalid
  // "解不开这份凭据（多半是换了 Windows 账号或换了机器）".
  virtual Result<WipingBytes, StoreError> unprotect(
      std::span<const std::uint8_t> blob, std::span<const std::uint8_t> entropy) const = 0;
};

// Where the current user's key lives: $XDG_DATA_HOME/tuq-seal when that is an
// absolute path, else $HOME/.local/share/tuq-seal; empty when neither is set.
// Read from the environment on every call.
std::filesystem::path default_key_dir();

// XChaCha20-Poly1305 under the 32-byte key `user.key` in a directory of the
// current user's own (mode 0700, key file 0600). The key is created, once,
// only when sealing; a key file or directory that another user owns, or that
// others may read (key) or write (directory), is refused rather than used.
class KeyFileSealer final : public Sealer {
 public:
  // `key_dir` empty: every call fails.
  explicit KeyFileSealer(std::filesystem::path key_dir);

  // The current user's sealer, at default_key_dir().
  static KeyFileSealer for_current_user();

  const std::filesystem::path& key_dir() const { return key_dir_; }

  Result<std::vector<std::uint8_t>, StoreError> protect(
      std::span<const std::uint8_t> plain, std::span<const std::uint8_t> entropy) const override;
  Result<WipingBytes, StoreError> unprotect(std::span<const std::uint8_t> blob,
                                            std::span<const std::uint8_t> entropy) const override;

 private:
  std::filesystem::path key_dir_;
};

}  // namespace tuq::store::seal
