/*
 * Gathers what the page shows about the vault into one answer. The session flags and the server
 * address come from the app state, the counts, sync times and account notices from one transaction
 * on the store, and the self-test flag from the environment. A failed read ends the whole call
 * with its error, so a half-filled status does not get out.
 */
#include "tuq/commands/status.hpp"

#include "tuq/client/account_journal.hpp"
#include "tuq/store/meta_keys.hpp"

namespace tuq::commands {

client::CommandResult<StatusDto> build_status(const Context& ctx) {
  client::AppState& state = ctx.state;
  StatusDto dto;
  // Read outside the transaction below, so these flags are not part of its snapshot.
  dto.unlocked = state.is_unlocked();
  dto.server_authenticated = state.is_server_authenticated();
  TUQ_TRY(dto.server_url, state.server_url());
  {
    TUQ_TRY(auto store, state.store());
    // One read transaction for every read, the poll interval's too: each
    // read on its own would take and check the file's lock again.
    TUQ_TRY_VOID(store->transaction([&](store::Store& s) -> client::CommandResult<void> {
      auto interval = s.get_meta(store::meta_key::kPollIntervalSecs);
      if (!interval.ok()) return fail(client::CommandError(interval.error()));
      dto.poll_interval_secs = client::poll_policy_of(*interval).seconds();
      auto meta = s.meta();
      if (!meta.ok()) return fail(client::CommandError(meta.error()));
      // An account without a login name shows as empty text, so the page need not tell null apart.
      dto.login_name = meta->login_name.value_or("");
      dto.bound = meta->is_bound();
      dto.last_sync_at = meta->last_sync_at;
      auto live = s.live_count();
      if (!live.ok()) return fail(client::CommandError(live.error()));
      auto dirty = s.dirty_count();
      if (!dirty.ok()) return fail(client::CommandError(dirty.error()));
      auto conflicts = s.conflict_count();
      if (!conflicts.ok()) return fail(client::CommandError(conflicts.error()));
      auto waiting = client::journal::code_waits(s);
      if (!waiting.ok()) return fail(std::move(waiting).error());
      dto.recovery_code_waiting = *waiting;
      auto notice = client::journal::notice(s);
      if (!notice.ok()) return fail(std::move(notice).error());
      dto.account_notice = std::move(notice).value();
      dto.entries = *live;
      dto.pending = *dirty;
      dto.conflicts = *conflicts;
      return {};
    }));
  }
  dto.self_test = client::flow::self_test_on(ctx.environment());
  return dto;
}

client::CommandResult<StatusDto> status(const Context& ctx) {
  return build_status(ctx);
}

}  // namespace tuq::commands
