/*
 * Lists devices and revokes one by id through a backend obtained from the context's state; failing
 * to get the backend, or a failed call on it, ends the command with an error.
 */
#include "tuq/commands/sync_commands.hpp"

namespace tuq::commands {

using client::CommandError;
using client::CommandResult;

CommandResult<std::vector<DeviceDto>> devices(const Context& ctx) {
  // The backend is owned by this call alone and is released on return.
  TUQ_TRY(std::unique_ptr<client::Backend> backend, ctx.state.client());
  auto listed = backend->devices();
  if (!listed.ok()) return fail(CommandError(listed.error()));
  std::vector<DeviceDto> out;
  out.reserve(listed->size());
  for (const client::DeviceView& d : *listed) {
    out.push_back(
        DeviceDto{d.device_id, d.device_name, d.platform, d.last_seen_at, d.revoked, d.current});
  }
  return out;
}

CommandResult<void> revoke_device(const Context& ctx, std::int64_t device_id) {
  TUQ_TRY(std::unique_ptr<client::Backend> backend, ctx.state.client());
  auto revoked = backend->revoke_device(device_id);
  if (!revoked.ok()) return fail(CommandError(revoked.error()));
  return {};
}

}  // namespace tuq::commands
