#pragma once
// The seam behind check_update and install_update: the desktop program
// implements it over its updater; tests put a stand-in behind it.

#include <nlohmann/json.hpp>

#include "tuq/client/app_state.hpp"
#include "tuq/client/command_error.hpp"

namespace tuq::commands {

class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // The UpdateDto as JSON (keys in their order), or the command's error.
  virtual client::CommandResult<nlohmann::ordered_json> check_update(client::AppState& state) = 0;
  // null when the installer was started and the program is still running.
  virtual client::CommandResult<void> install_update(client::AppState& state) = 0;
};

}  // namespace tuq::commands
