#pragma once
// The vault key a synchronisation round works with: a copy taken under the
// session lock, so that the round does not hold that lock across its server
// requests, and taken back (wiped) by a lock of the vault before the lock
// answers. Every payload the round opens is opened through use(), so none is
// opened once the lock has answered: a round whose key was taken back stops
// at its next use, or before its next request, with RoundStopped.

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "tuq/base/clean_unwind.hpp"
#include "tuq/crypto/vault_key.hpp"

namespace tuq::client {

// Thrown through the sync engine when the vault was locked under a round.
// It leaves nothing half-done: it is thrown before a request or inside a
// store step, whose transaction rolls back.
struct RoundStopped : CleanUnwind {};

// The error of a round that a lock stopped.
inline constexpr std::string_view kRoundStoppedText =
    "同步停下了：这台设备已经锁定，没做完的部分会在下次解锁后接着同步";

class RoundKey {
 public:
  explicit RoundKey(crypto::VaultKey key) : key_(std::move(key)) {}
  RoundKey(const RoundKey&) = delete;
  RoundKey& operator=(const RoundKey&) = delete;

  // fn(key) while the key is held; RoundStopped once it was taken back.
  template <class F>
  decltype(auto) use(F&& fn) {
    std::lock_guard lock(mu_);
    if (!key_) throw RoundStopped();
    return std::forward<F>(fn)(*key_);
  }

  // RoundStopped once the key was taken back.
  void check() {
    std::lock_guard lock(mu_);
    if (!key_) throw RoundStopped();
  }

  // Wipes the key, after a use under way has ended.
  void take_back() {
    std::lock_guard lock(mu_);
    key_.reset();
  }

 private:
  std::mutex mu_;
  std::optional<crypto::VaultKey> key_;
};

}  // namespace tuq::client
