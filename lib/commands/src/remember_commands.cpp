/*
 * Saves, reads and clears the remembered login in the data directory. What goes back to the caller
 * is the login name and the time of saving, never the password.
 */
#include "remembered_file.hpp"
#include "tuq/commands/account_commands.hpp"

namespace tuq::commands {

namespace remember = store::remember;

std::optional<remember::Remembered> detail::load_remembered(const Context& ctx) {
  return ctx.sealer ? remember::load(ctx.data_dir, *ctx.sealer) : remember::load(ctx.data_dir);
}

client::CommandResult<RememberedDto> remember_password(const Context& ctx,
                                                       std::string_view login_name,
                                                       std::string_view password) {
  // The sealer is chosen by the same test as in load_remembered; the two must agree, or the file
  // could not be read back.
  auto saved = ctx.sealer ? remember::save(ctx.data_dir, login_name, password, *ctx.sealer)
                          : remember::save(ctx.data_dir, login_name, password);
  if (!saved.ok()) return fail(client::CommandError("记不住这次登录：" + saved.error().display()));
  // Read back at once, so that success is reported only for a login that really loads, with the
  // saved time taken from the file.
  std::optional<remember::Remembered> back = detail::load_remembered(ctx);
  if (!back) return fail(client::CommandError("记下来了，但紧接着读不回来 —— 这不该发生"));
  return RememberedDto{back->login_name, back->saved_at};
}

std::optional<RememberedDto> remembered_login(const Context& ctx) {
  std::optional<remember::Remembered> found = detail::load_remembered(ctx);
  if (!found) return std::nullopt;
  return RememberedDto{found->login_name, found->saved_at};
}

bool forget_password(const Context& ctx) {
  // Asked before clearing, since afterwards the answer would be lost.
  const bool existed = remember::exists(ctx.data_dir);
  remember::clear(ctx.data_dir);
  return existed;
}

}  // namespace tuq::commands
