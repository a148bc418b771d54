#pragma once
// What the host gives every command besides its arguments: the shared state,
// the data directory (home of the remembered-login file), the updater behind
// the two update commands, and the few things tests put in place of the real
// ones (the cost of password derivations, the sealer of the remembered login,
// the environment the test-mode switches are read from).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "tuq/client/app_state.hpp"
#include "tuq/client/flow.hpp"
#include "tuq/commands/update_service.hpp"
#include "tuq/crypto/kdf.hpp"
#include "tuq/store/seal.hpp"

namespace tuq::commands {

struct Context {
  client::AppState& state;
  std::filesystem::path data_dir;
  // Absent in tests that do not reach the update commands.
  UpdateService* updates = nullptr;
  // The product always derives with Normal; tests pass KdfWork::Test.
  crypto::KdfWork kdf_work = crypto::KdfWork::Normal;
  // Seals the remembered login; null: the current user's key file.
  const store::seal::Sealer* sealer = nullptr;
  // Where TUQ_SELFTEST and the TUQ_FLOW_ variables are read; empty: the
  // process environment, read again at each use.
  client::flow::Lookup env = {};
  // The time, in Unix milliseconds, by which a listing judges its ban badges;
  // empty: the system clock.
  std::function<std::int64_t()> listing_clock = {};
  // How many threads, the command thread's included, open the payloads of a
  // listing that opens many; 0: one per core the process may run on, at most
  // eight.
  std::size_t listing_threads = 0;

  // The environment lookup in force.
  client::flow::Lookup environment() const;
  // The listing's time now.
  std::int64_t listing_now() const;
};

}  // namespace tuq::commands
