#pragma once
// CommandError: the error of every operation of the shared state, the
// account flows and every command. One message, taken unchanged from the
// display text of the error it was made from, so a server status text such
// as "服务器返回 426（upgrade_required）：…" reaches the page intact.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tuq/client/http_error.hpp"
#include "tuq/crypto/error.hpp"
#include "tuq/store/error.hpp"

namespace tuq::client {

// A lock of the shared state was poisoned.
inline constexpr std::string_view kPoisonedText = "内部状态锁坏了";
// The vault is locked: no session.
inline constexpr std::string_view kNotUnlockedText = "还没有解锁";
// The online permission is withdrawn.
inline constexpr std::string_view kOnlineGateText = "当前版本策略尚未确认，联网功能暂时不可用";

class CommandError {
 public:
  explicit CommandError(std::string message) : message_(std::move(message)) {}
  explicit CommandError(std::string_view message) : message_(message) {}
  explicit CommandError(const char* message) : message_(message) {}
  // The source error's display text, unchanged.
  explicit CommandError(const HttpError& e) : message_(e.display()) {}
  explicit CommandError(const store::StoreError& e) : message_(e.display()) {}
  explicit CommandError(const crypto::CryptoError& e) : message_(e.display()) {}

  static CommandError poisoned() { return CommandError(kPoisonedText); }
  static CommandError not_unlocked() { return CommandError(kNotUnlockedText); }
  static CommandError online_gate() { return CommandError(kOnlineGateText); }

  const std::string& message() const { return message_; }
  // The display text is the message.
  const std::string& display() const { return message_; }

  bool operator==(const CommandError&) const = default;

 private:
  std::string message_;
};

template <class T>
using CommandResult = Result<T, CommandError>;

// {"message": "…"}
void to_json(nlohmann::json& j, const CommandError& e);

}  // namespace tuq::client
