#pragma once
// A host for command tests: a shared state over an in-memory vault, a private
// data directory (the remembered-login file and the sealing key live there,
// never in the real home), fast password derivations and an environment
// table in place of the process's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tuq/client/app_state.hpp"
#include "tuq/commands/context.hpp"
#include "tuq/commands/dispatch.hpp"
#include "tuq/crypto/vault_key.hpp"
#include "tuq/store/seal.hpp"
#include "tuq/store/store.hpp"

namespace tuq::commands::testing {

inline std::filesystem::path fresh_temp_dir() {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("tuq-commands-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

class Host {
 public:
  // The vault lives in memory, or in `db_file` when one is given (a test
  // that damages the file on disk).
  explicit Host(std::string server_url = "https://vault.example.com",
                const std::filesystem::path& db_file = {})
      : dir_(fresh_temp_dir()),
        sealer_(dir_ / "seal"),
        state_(open_store(db_file), std::move(server_url), client::RealBackendFactory("1.0.1")),
        ctx_{state_, dir_ / "data", nullptr, crypto::KdfWork::Test, &sealer_} {
    std::filesystem::create_directories(dir_ / "data");
    ctx_.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env_.find(std::string(name));
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
  }
  ~Host() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  client::AppState& state() { return state_; }
  Context& ctx() { return ctx_; }
  std::map<std::string, std::string>& env() { return env_; }
  const std::filesystem::path& data_dir() const { return ctx_.data_dir; }

  // An unlocked session under the host's vault key, without a server token.
  void unlock() {
    ASSERT_TRUE(state_
                    .set_session(client::Session::with_key_version(
                        "alice", "https://vault.example.com", key_.duplicate(), 1))
                    .ok());
  }
  const crypto::VaultKey& key() const { return key_; }

  Reply call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    return dispatch(ctx_, name, args.dump());
  }

  // The answer of a call that must succeed, parsed.
  nlohmann::ordered_json ok(std::string_view name,
                            const nlohmann::json& args = nlohmann::json::object()) {
    Reply r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " rejected: " << r.json;
    return nlohmann::ordered_json::parse(r.json);
  }

  // The message of a call that must fail with a CommandError.
  std::string error(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    Reply r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " answered " << r.json;
    auto j = nlohmann::json::parse(r.json);
    if (!j.is_object() || !j.contains("message")) {
      ADD_FAILURE() << name << " was not a command error: " << r.json;
      return {};
    }
    return j["message"].get<std::string>();
  }

  // A store handle for looking behind the commands.
  template <class F>
  void with_store(F&& fn) {
    auto guard = state_.store();
    ASSERT_TRUE(guard.ok());
    fn(**guard);
  }

 private:
  static store::Store open_store(const std::filesystem::path& db_file) {
    auto s = db_file.empty() ? store::Store::open_in_memory() : store::Store::open(db_file);
    EXPECT_TRUE(s.ok());
    return std::move(s).value();
  }

  std::filesystem::path dir_;
  crypto::VaultKey key_ = crypto::VaultKey::generate();
  store::seal::KeyFileSealer sealer_;
  client::AppState state_;
  Context ctx_;
  std::map<std::string, std::string> env_;
};

}  // namespace tuq::commands::testing
