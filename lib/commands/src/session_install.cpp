#include "session_install.hpp"

#include <utility>

#include "tuq/commands/status.hpp"

namespace tuq::commands::detail {

client::CommandResult<StatusDto> install_session(const Context& ctx, client::Session session) {
  TUQ_TRY_VOID(ctx.state.set_session(std::move(session)));
  // Search texts still owed by a rebuild cut short (a lock, a closed window,
  // a kill) are filled in now; a failure is left to the next round.
  (void)ctx.state.rebuild_indexes();
  auto status = build_status(ctx);
  if (!status.ok()) (void)ctx.state.lock();
  return status;
}

}  // namespace tuq::commands::detail
