#include "tuq/commands/sync_commands.hpp"

namespace tuq::commands {
namespace {

constexpr std::string_view kNoUpdaterText = "这个程序没有接上更新组件，检查和安装更新都做不了";
constexpr std::string_view kSelfTestText =
    "自检模式下不安装更新（那会改这台机器上的安装，而且应用会中途退出）";

}  // namespace

client::CommandResult<nlohmann::ordered_json> check_update(const Context& ctx) {
  if (!ctx.updates) return fail(client::CommandError(kNoUpdaterText));
  return ctx.updates->check_update(ctx.state);
}

client::CommandResult<void> install_update(const Context& ctx) {
  // Read again at each call; nothing is downloaded in the self-test mode.
  if (client::flow::self_test_on(ctx.environment())) {
    return fail(client::CommandError(kSelfTestText));
  }
  if (!ctx.updates) return fail(client::CommandError(kNoUpdaterText));
  return ctx.updates->install_update(ctx.state);
}

}  // namespace tuq::commands
