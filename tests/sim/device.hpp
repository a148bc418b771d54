#pragma once
// One simulated device: a real store in its own data directory, the shared
// application state and the command dispatcher, with the least password
// derivation Argon2id takes. Everything it does goes through commands, as the
// page's would.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tuq/client/app_state.hpp"
#include "tuq/commands/context.hpp"
#include "tuq/store/seal.hpp"

namespace tuq::sim {

// The account every device of a simulation signs in to.
inline constexpr const char* kLoginName = "sim@example.org";
inline constexpr const char* kPassword = "correct horse battery";

struct Answer {
  bool ok = false;
  nlohmann::ordered_json value;  // the answer, or the command error's object
  std::string error() const;     // the command error's message; empty when ok
};

class Device {
 public:
  Device(std::string server_url, std::filesystem::path dir);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  Answer call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) const;

  // A round that the process's death cuts short: the `request`th request of
  // the round (from 0) is the last one; it dies before sending it, or with
  // `after_answer` once the server answered it and before the engine reads
  // the answer. A round with fewer requests ends as usual; without a server
  // client (offline, locked) there is no round. Then the device starts again
  // as after a restart: see restart().
  enum class Cut { NoRound, RanToItsEnd, Died };
  Cut killed_round(int request, bool after_answer);
  // The process ends and starts again: the command layer and the store are
  // dropped and opened anew from the data directory, locked, with the
  // online permission as it was.
  void restart();

  // Moves on with everything that may change what the device holds: each
  // command, killed round and restart. What was read of the device at one
  // count still stands while the count is the same.
  std::uint64_t changes() const { return changes_; }

  client::AppState& state() { return *state_; }
  const std::filesystem::path& db_path() const { return db_path_; }

  bool online = true;
  bool unlocked = false;

 private:
  void open();

  std::string server_url_;
  std::filesystem::path dir_;
  std::filesystem::path db_path_;
  std::unique_ptr<store::seal::KeyFileSealer> sealer_;
  std::unique_ptr<client::AppState> state_;
  std::unique_ptr<commands::Context> ctx_;
  mutable std::uint64_t changes_ = 0;
};

}  // namespace tuq::sim
