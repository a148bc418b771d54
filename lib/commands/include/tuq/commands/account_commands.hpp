#pragma once
// Opening and closing the vault and looking after the account's secrets.
// The flows themselves live in tuq::client::account; these commands choose
// the path, hold the right locks (the store lock across a flow's server
// requests, always released before the session lock is taken), install or
// update the session and answer. Commands that open the vault answer the
// status snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tuq/base/wipe.hpp"
#include "tuq/client/account.hpp"
#include "tuq/client/command_error.hpp"
#include "tuq/commands/context.hpp"
#include "tuq/commands/dto.hpp"

namespace tuq::commands {

// ---- account_commands.cpp ----

// Creates the account (the recovery code is the one generate_recovery_code
// made and the page showed) and installs the session.
client::CommandResult<StatusDto> register_account(const Context& ctx, std::string_view login_name,
                                                  std::string_view password,
                                                  std::string_view recovery_code);

// Online login while online use is permitted (falling back to the offline
// unlock when the server cannot be reached), else the offline unlock.
client::CommandResult<StatusDto> login(const Context& ctx, std::string_view login_name,
                                       std::string_view password);

// Drops the session and its vault key.
client::CommandResult<StatusDto> lock(const Context& ctx);

// Logs in with the remembered pair. A failure of the login flow deletes the
// remembered file, so a stale pair is never tried twice.
client::CommandResult<StatusDto> login_with_remembered(const Context& ctx);

// ---- remember_commands.cpp ----

// Writes the remembered-login file and reads it back.
client::CommandResult<RememberedDto> remember_password(const Context& ctx,
                                                       std::string_view login_name,
                                                       std::string_view password);

// The remembered login name, never the password; none when there is none.
std::optional<RememberedDto> remembered_login(const Context& ctx);

// Deletes the file; whether one existed.
bool forget_password(const Context& ctx);

// ---- recovery_commands.cpp ----

// Changes the master password; the session keeps the new token and key
// version.
client::CommandResult<client::PasswordChangeResult> change_password(const Context& ctx,
                                                                    std::string_view old_password,
                                                                    std::string_view new_password);

// Opens the vault with a recovery code; the session holds the one-use token
// complete_recovery needs.
client::CommandResult<StatusDto> open_vault_with_recovery(const Context& ctx,
                                                          std::string_view login_name,
                                                          std::string_view recovery_code);

// Sets the new password after open_vault_with_recovery.
client::CommandResult<client::PasswordChangeResult> complete_recovery(
    const Context& ctx, std::string_view new_password);

// Makes and uploads a new recovery code; its display text. Holds no lock
// during the requests.
client::CommandResult<WipingString> regenerate_recovery(const Context& ctx);

// The new recovery code the vault keeps until the person acknowledges it
// (after a password change, a completed recovery or a new code, also one
// whose answer never reached the page); null when none waits.
client::CommandResult<std::optional<WipingString>> waiting_recovery_code(const Context& ctx);

// The person has seen the waiting code: it is wiped from the vault, and
// with it the sentence about the last unfinished operation. Answers the
// status.
client::CommandResult<StatusDto> acknowledge_recovery_code(const Context& ctx);

// ---- generator_commands.cpp ----

// A fresh recovery code in display form; nothing is stored or sent.
WipingString generate_recovery_code();

// A random password of `length` (20 when none) clamped to 8..128.
WipingString generate_password(std::optional<std::uint16_t> length);

}  // namespace tuq::commands
