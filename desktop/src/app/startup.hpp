#pragma once
// The program's start-up, in its fixed order: data directory, test-mode
// switches, the vault database and its server address, the shared state with
// the online permission withdrawn, the legacy-address migration, the window
// with its page and command channel, the poller "tuq-poll", and the main loop.
//
// Exit codes: 0 when the window was closed; 1 when the data directory or the
// database could not be made, opened or read; 101 when the window system or
// the poller could not be started.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/commands/context.hpp"
#include "tuq/commands/dispatch.hpp"

namespace tuq::desktop {

// What a test build of the host adds; the program itself passes none.
struct StartupHooks {
  // In place of commands::dispatch.
  std::function<commands::Reply(const commands::Context&, std::string_view name,
                                std::string_view args)>
      dispatch;
  // The page to open in place of the configured one ("/other.html").
  std::string page;
  // Called once the shell is built, before the poller starts.
  std::function<void(const std::shared_ptr<Shell>&, const std::shared_ptr<client::AppState>&)>
      on_shell;
};

int run_desktop(const StartupHooks& hooks = {});

}  // namespace tuq::desktop
