#pragma once
// Installing the session that a registration, a login, an unlock or a
// recovery opened, and answering the status the page then shows.

#include "tuq/client/command_error.hpp"
#include "tuq/client/session.hpp"
#include "tuq/commands/context.hpp"
#include "tuq/commands/dto.hpp"

namespace tuq::commands::detail {

// Installs `session`, fills in the search texts still owed and answers the
// status. When the status cannot be read (a damaged vault file, a broken
// lock), the session is taken out again: an answer that is an error must not
// leave the vault open, and the poller syncing, behind the sign-in screen.
client::CommandResult<StatusDto> install_session(const Context& ctx, client::Session session);

}  // namespace tuq::commands::detail
