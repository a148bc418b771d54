#pragma once
// The status snapshot the page redraws from: who the vault belongs to,
// whether it is open, the counts, the server and the poll interval.

#include "tuq/client/command_error.hpp"
#include "tuq/commands/context.hpp"
#include "tuq/commands/dto.hpp"

namespace tuq::commands {

// Reads, in this order: the poll policy; the session flags and the server
// URL (each lock taken and released); then, under the store lock alone, the
// meta snapshot and the live, dirty and conflict counts; last the self-test
// switch. Never holds the session or server lock with the store lock.
client::CommandResult<StatusDto> build_status(const Context& ctx);

// The command `status`: build_status and nothing else.
client::CommandResult<StatusDto> status(const Context& ctx);

}  // namespace tuq::commands
