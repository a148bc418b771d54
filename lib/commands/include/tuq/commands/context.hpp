#pragma once
// What the host gives every command besides its arguments: the shared state,
// the data directory (home of the remembered-login file), the test modes read
// at start-up and the updater behind the two update commands.

#include <filesystem>

#include "tuq/client/app_state.hpp"
#include "tuq/commands/update_service.hpp"

namespace tuq::commands {

struct Context {
  client::AppState& state;
  std::filesystem::path data_dir;
  // Absent in tests that do not reach the update commands.
  UpdateService* updates = nullptr;
};

}  // namespace tuq::commands
