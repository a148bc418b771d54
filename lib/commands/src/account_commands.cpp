#include "tuq/commands/account_commands.hpp"

#include "listing_prefetch.hpp"
#include "remembered_file.hpp"
#include "session_install.hpp"
#include "summary_cache.hpp"
#include "tuq/commands/status.hpp"
#include "tuq/store/remember.hpp"

namespace tuq::commands {
namespace {

using client::CommandError;
using client::CommandResult;
using client::Session;

// Why the login steps failed: before the flow ran (client, lock, device
// uuid, server URL), or in the flow itself.
struct LoginFailure {
  CommandError error;
  bool in_flow = false;
};

LoginFailure before_flow(CommandError e) {
  return {std::move(e), false};
}

// Hands the session the rows read ahead for its first listing. Only a head
// start: without room for them the listing reads the store itself.
void keep_prefetched(Session& session, detail::PrefetchedRows rows) {
  try {
    detail::SummaryCache::of(session).set_prefetched(std::move(rows));
  } catch (...) {
    // The rows go here, wiped.
  }
}

// Online login while permitted, else the offline unlock. The store lock is
// taken for the local reads and writes only, never across the request: a
// login whose server stalls must not hold up the status, the page's other
// commands or the poller. What the flow writes it reads again under that
// lock; only the device uuid, which never changes once made, is read
// before the request. A login that has an interrupted account operation of
// this device to settle (rare: once after such an interruption) runs whole
// under the lock, since settling reads and writes between its requests.
Result<Session, LoginFailure> login_steps(const Context& ctx, std::string_view login_name,
                                          std::string_view password) {
  client::AppState& state = ctx.state;
  if (state.online_allowed()) {
    auto backend = state.client();
    if (!backend.ok()) return fail(before_flow(std::move(backend).error()));
    std::string device_uuid;
    {
      auto store = state.store();
      if (!store.ok()) return fail(before_flow(std::move(store).error()));
      auto uuid = (*store)->device_uuid();
      if (!uuid.ok()) return fail(before_flow(CommandError(uuid.error())));
      device_uuid = std::move(uuid).value();
      auto unfinished =
          client::account::has_unfinished_operation(**store, login_name, (*backend)->base_url());
      if (!unfinished.ok()) return fail(LoginFailure{std::move(unfinished).error(), true});
      if (*unfinished) {
        auto session = client::account::login(**backend, **store, login_name, password, device_uuid,
                                              ctx.kdf_work);
        if (!session.ok()) return fail(LoginFailure{std::move(session).error(), true});
        return std::move(session).value();
      }
    }
    // The key derivation takes one core for most of a second and no store:
    // meanwhile the rows of the first listing are read on another.
    detail::RowPrefetch prefetch(state);
    auto asked =
        client::account::login_request(**backend, login_name, password, device_uuid, ctx.kdf_work);
    if (!asked.ok()) return fail(LoginFailure{std::move(asked).error(), true});
    std::optional<detail::PrefetchedRows> rows = prefetch.take();
    auto store = state.store();
    if (!store.ok()) return fail(before_flow(std::move(store).error()));
    auto session = client::account::login_finish(**store, *asked);
    if (!session.ok()) return fail(LoginFailure{std::move(session).error(), true});
    if (rows) keep_prefetched(*session, std::move(*rows));
    return std::move(session).value();
  }
  auto url = state.server_url();
  if (!url.ok()) return fail(before_flow(std::move(url).error()));
  auto store = state.store();
  if (!store.ok()) return fail(before_flow(std::move(store).error()));
  auto session = client::account::unlock_local(**store, login_name, password, *url, ctx.kdf_work);
  if (!session.ok()) return fail(LoginFailure{std::move(session).error(), true});
  return std::move(session).value();
}

CommandResult<StatusDto> install(const Context& ctx, Session session) {
  return detail::install_session(ctx, std::move(session));
}

}  // namespace

CommandResult<StatusDto> register_account(const Context& ctx, std::string_view login_name,
                                          std::string_view password,
                                          std::string_view recovery_code) {
  TUQ_TRY(std::unique_ptr<client::Backend> backend, ctx.state.client());
  CommandResult<Session> session = [&]() -> CommandResult<Session> {
    TUQ_TRY(auto store, ctx.state.store());
    auto device_uuid = store->device_uuid();
    if (!device_uuid.ok()) return fail(CommandError(device_uuid.error()));
    return client::account::register_account(*backend, *store, login_name, password, recovery_code,
                                             *device_uuid, ctx.kdf_work);
  }();
  if (!session.ok()) return fail(std::move(session).error());
  return install(ctx, std::move(session).value());
}

CommandResult<StatusDto> login(const Context& ctx, std::string_view login_name,
                               std::string_view password) {
  auto session = login_steps(ctx, login_name, password);
  if (!session.ok()) return fail(std::move(session).error().error);
  return install(ctx, std::move(session).value());
}

CommandResult<StatusDto> lock(const Context& ctx) {
  TUQ_TRY_VOID(ctx.state.lock());
  return build_status(ctx);
}

CommandResult<StatusDto> login_with_remembered(const Context& ctx) {
  std::optional<store::remember::Remembered> remembered = detail::load_remembered(ctx);
  if (!remembered) {
    return fail(CommandError("这台机器上没有记住密码 —— 请直接输密码登录"));
  }
  auto session = login_steps(ctx, remembered->login_name, remembered->password);
  if (!session.ok()) {
    LoginFailure failure = std::move(session).error();
    if (!failure.in_flow) return fail(std::move(failure.error));
    store::remember::clear(ctx.data_dir);
    return fail(CommandError("用记住的密码登录失败（" + failure.error.message() +
                             "）—— 这台机器上记住的那一份已经删掉了，请手动输一次密码"));
  }
  return install(ctx, std::move(session).value());
}

}  // namespace tuq::commands
