// The commands that change the account's secrets on the server: password
// change, recovery and a new recovery code.
#include "tuq/commands/account_commands.hpp"

#include "session_install.hpp"
#include "tuq/client/account_journal.hpp"
#include "tuq/commands/status.hpp"
#include "tuq/crypto/kdf.hpp"

namespace tuq::commands {
namespace {

using client::CommandError;
using client::CommandResult;
using client::PasswordChangeResult;
using client::Session;
using client::VaultSession;

// Values copied out of the session, so that they can be used after with_session has returned.
struct SessionFacts {
  std::string login_name;
  std::int64_t key_version = 0;
};

CommandResult<SessionFacts> session_facts(client::AppState& state) {
  return state.with_session([](Session& s) {
    return SessionFacts{s.login_name(), s.key_version()};
  });
}

// The store handle lives only within this call, so callers can take the store again afterwards.
CommandResult<std::string> device_uuid(client::AppState& state) {
  TUQ_TRY(auto store, state.store());
  auto uuid = store->device_uuid();
  if (!uuid.ok()) return fail(CommandError(uuid.error()));
  return std::move(uuid).value();
}

CommandResult<VaultSession> vault_session(client::AppState& state, const SessionFacts& facts,
                                          std::string server_url) {
  // The key is only lent to this callback, so the VaultSession gets a duplicate of its own that
  // lasts through the requests made with it.
  return state.with_vault_key([&](const crypto::VaultKey& key) {
    return VaultSession{facts.login_name, std::move(server_url), facts.key_version,
                        key.duplicate()};
  });
}

// After a password change the session carries the client's new token and
// the next key version.
CommandResult<void> update_session(client::AppState& state, const client::Backend& backend,
                                   std::int64_t key_version) {
  const std::string token(backend.token().value_or(""));
  return state.with_session([&](Session& s) {
    s.set_token(token);
    // Counts from the version read before the change, not from what the session holds now: 3
    // becomes 4.
    s.set_key_version(key_version + 1);
  });
}

enum class Change { Password, Recovery };

// The password-change and complete-recovery steps, which differ only in the
// reading order of the first facts and in the flow they run.
CommandResult<PasswordChangeResult> change_secret(const Context& ctx, Change change,
                                                  std::string_view old_password,
                                                  std::string_view new_password) {
  // Collects everything the flow needs first, runs the flow with the store held, and only then
  // brings the session up to date.
  client::AppState& state = ctx.state;
  SessionFacts facts;
  std::string url;
  // Each read returns at once on failure, so when both would fail, the order decides which error
  // the caller sees: the server address for a password change, the session for a recovery.
  if (change == Change::Password) {
    TUQ_TRY(url, state.server_url());
    TUQ_TRY(facts, session_facts(state));
  } else {
    TUQ_TRY(facts, session_facts(state));
    TUQ_TRY(url, state.server_url());
  }
  TUQ_TRY(std::string device, device_uuid(state));
  TUQ_TRY(std::unique_ptr<client::Backend> backend, state.client());
  // The address is moved away here, so url must not be read after this line.
  TUQ_TRY(VaultSession vault, vault_session(state, facts, std::move(url)));
  // The lambda bounds the life of the store handle: it is let go on return, before update_session
  // enters the session.
  CommandResult<PasswordChangeResult> result = [&]() -> CommandResult<PasswordChangeResult> {
    TUQ_TRY(auto store, state.store());
    if (change == Change::Password) {
      return client::account::change_password(*backend, *store, vault, old_password, new_password,
                                              device, ctx.kdf_work);
    }
    return client::account::complete_recovery(*backend, *store, vault, new_password, device,
                                              ctx.kdf_work);
  }();
  // On failure the session keeps its old token and key version.
  if (!result.ok()) return result;
  TUQ_TRY_VOID(update_session(state, *backend, facts.key_version));
  return result;
}

}  // namespace

CommandResult<PasswordChangeResult> change_password(const Context& ctx,
                                                    std::string_view old_password,
                                                    std::string_view new_password) {
  return change_secret(ctx, Change::Password, old_password, new_password);
}

CommandResult<PasswordChangeResult> complete_recovery(const Context& ctx,
                                                      std::string_view new_password) {
  // The old password is left empty because the recovery branch never reads it.
  return change_secret(ctx, Change::Recovery, {}, new_password);
}

// Needs no open session: the login name and recovery code yield the vault key, key version and
// token from which a new session is built.
CommandResult<StatusDto> open_vault_with_recovery(const Context& ctx, std::string_view login_name,
                                                  std::string_view recovery_code) {
  client::AppState& state = ctx.state;
  TUQ_TRY(std::string device, device_uuid(state));
  TUQ_TRY(std::unique_ptr<client::Backend> backend, state.client());
  // As in change_secret, the lambda lets the store go before the steps that follow, so
  // install_session is not called with it held.
  CommandResult<client::RecoveryOpening> opening = [&]() -> CommandResult<client::RecoveryOpening> {
    TUQ_TRY(auto store, state.store());
    return client::account::open_with_recovery(*backend, *store, login_name, recovery_code, device,
                                               ctx.kdf_work);
  }();
  if (!opening.ok()) return fail(std::move(opening).error());
  // The flow above gets the login name as typed; the session carries the normalized form. A name
  // that cannot be normalized fails here, before any session is installed.
  auto normalized = crypto::kdf::normalize_login_name(login_name);
  if (!normalized.ok()) return fail(CommandError(normalized.error()));
  // Only the vault key is moved out of the opening, so its token can still be read below.
  Session session = Session::with_key_version(std::move(normalized).value(), backend->base_url(),
                                              std::move(opening->vault_key), opening->key_version);
  // Set before the session is handed over, since install_session takes it by move.
  session.set_token(opening->token.str());
  return detail::install_session(ctx, std::move(session));
}

CommandResult<WipingString> regenerate_recovery(const Context& ctx) {
  client::AppState& state = ctx.state;
  TUQ_TRY(SessionFacts facts, session_facts(state));
  TUQ_TRY(std::string url, state.server_url());
  TUQ_TRY(std::unique_ptr<client::Backend> backend, state.client());
  // This flow leaves the session as it is: unlike change_secret, no new token or key version is
  // written back.
  TUQ_TRY(VaultSession vault, vault_session(state, facts, std::move(url)));
  // The store is taken only for the local writes, never across a request.
  const client::account::StoreAccess with_store =
      [&state](const std::function<CommandResult<void>(store::Store&)>& fn) -> CommandResult<void> {
    TUQ_TRY(auto store, state.store());
    // Each call takes the store afresh and lets it go when fn returns; a store that cannot be had
    // is reported as the failure of that call, and fn is not run.
    return fn(*store);
  };
  return client::account::regenerate_recovery(*backend, with_store, vault, ctx.kdf_work);
}

CommandResult<std::optional<WipingString>> waiting_recovery_code(const Context& ctx) {
  // with_unlocked supplies the key and the store together, as waiting_code needs both. The code
  // comes back in a wiping string.
  return ctx.state.with_unlocked(
      [](const crypto::VaultKey& key,
         store::Store& store) -> CommandResult<std::optional<WipingString>> {
        return client::journal::waiting_code(store, key);
      });
}

CommandResult<StatusDto> acknowledge_recovery_code(const Context& ctx) {
  TUQ_TRY_VOID(ctx.state.with_unlocked(
      [](const crypto::VaultKey&, store::Store& store) -> CommandResult<void> {
        // The code and its notice are removed in one transaction, so that both changes take effect
        // together. An error from forget_code returns before the notice is touched.
        return store.transaction([](store::Store& s) -> CommandResult<void> {
          TUQ_TRY_VOID(client::journal::forget_code(s));
          TUQ_TRY_VOID(client::journal::clear_notice(s));
          return {};
        });
      }));
  // Built after with_unlocked has returned, and only when the removal succeeded, so the status
  // answers for the state without the code.
  return build_status(ctx);
}

}  // namespace tuq::commands
