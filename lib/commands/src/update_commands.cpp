/*
 * Passes update checks and installs on to the updater in the context, together with the app state.
 * A context without an updater answers a fixed error text, so the pointer is tested before each
 * use.
 */
#include "tuq/commands/sync_commands.hpp"

namespace tuq::commands {
namespace {

constexpr std::string_view kNoUpdaterText = "这个程序没有接上更新组件，检查和安装更新都做不了";

}  // namespace

client::CommandResult<nlohmann::ordered_json> check_update(const Context& ctx) {
  if (!ctx.updates) return fail(client::CommandError(kNoUpdaterText));
  return ctx.updates->check_update(ctx.state);
}

client::CommandResult<void> install_update(const Context& ctx) {
  if (!ctx.updates) return fail(client::CommandError(kNoUpdaterText));
  return ctx.updates->install_update(ctx.state);
}

}  // namespace tuq::commands
