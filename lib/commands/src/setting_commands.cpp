/*
 * Small commands over the app state: the two setters hand their value to the state and answer a
 * status built afterwards, so the page shows what was stored and not what it sent.
 */
#include "tuq/base/diag.hpp"
#include "tuq/client/backend_factory.hpp"
#include "tuq/commands/status.hpp"
#include "tuq/commands/sync_commands.hpp"

namespace tuq::commands {

using client::CommandResult;

CommandResult<StatusDto> set_poll_interval(const Context& ctx, std::uint64_t seconds) {
  TUQ_TRY(client::PollPolicy policy, ctx.state.set_poll_interval(seconds));
  (void)policy;
  return build_status(ctx);
}

CommandResult<StatusDto> set_server_url(const Context& ctx, std::string_view url) {
  TUQ_TRY_VOID(ctx.state.set_server_url(url));
  return build_status(ctx);
}

void pause_online(const Context& ctx) {
  ctx.state.set_online_allowed(false);
}

void report_self_test(const nlohmann::json& report) {
  // With the replace handler, bytes that are not UTF-8 become a replacement character instead of
  // making dump throw; the indent of -1 keeps the report on one line.
  diag::line("[selftest] " + report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

CommandResult<std::optional<client::flow::FlowPlan>> flow_test_plan(const Context& ctx) {
  return client::flow::FlowPlan::from_lookup(ctx.environment());
}

std::string_view app_version() {
  return client::kAppVersion;
}

}  // namespace tuq::commands
