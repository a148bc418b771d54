#pragma once
// The one entry point of the page's commands. The host hands every call (a
// command name and the JSON text of its argument object) to dispatch(), which
// binds the arguments from the command table, runs the command on the calling
// thread and answers what the page's promise gets. Nothing a page sends can
// make it throw.

#include <string>
#include <string_view>

#include "tuq/commands/context.hpp"

namespace tuq::commands {

// What the page's promise gets: resolved with `json` when `ok`, otherwise
// rejected with `json`, which is then a JSON string (an unknown name or a
// binding failure) or {"message": …} (the command's error).
struct Reply {
  bool ok = false;
  std::string json;

  bool operator==(const Reply&) const = default;
};

// True for the commands that the host runs off its command thread
// (check_update, install_update): they wait on the network for the policy and
// the updater, and must not hold up the commands queued behind them.
bool runs_async(std::string_view name);

// Handles one call. `args_json` is the argument object as the page sent it;
// anything that is not a JSON object reads as every key absent.
Reply dispatch(const Context& ctx, std::string_view name, std::string_view args_json) noexcept;

}  // namespace tuq::commands
