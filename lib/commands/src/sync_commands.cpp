#include "tuq/commands/sync_commands.hpp"

#include "tuq/client/kept_secrets.hpp"
#include "tuq/client/sync_round.hpp"
#include "tuq/commands/entry_view.hpp"
#include "tuq/store/resolve.hpp"

namespace tuq::commands {

using client::CommandError;
using client::CommandResult;

CommandResult<client::SyncReport> sync_now(const Context& ctx) {
  return ctx.state.sync_once();
}

CommandResult<std::int64_t> rebuild_indexes(const Context& ctx) {
  return ctx.state.with_unlocked([](const crypto::VaultKey& key, store::Store& store) {
    return client::sync::rebuild_indexes(key, store);
  });
}

CommandResult<std::vector<ConflictDto>> conflicts(const Context& ctx) {
  TUQ_TRY(auto store, ctx.state.store());
  auto rows = store->list_conflicts();
  if (!rows.ok()) return fail(CommandError(rows.error()));
  std::vector<ConflictDto> out;
  out.reserve(rows->size());
  for (const store::ConflictRecord& row : *rows) {
    ConflictDto dto{row.record_uuid,  {}, row.server_version, row.server_deleted, row.detected_at,
                    row.local_deleted};
    // "Keep mine" keeps an edit made since the conflict was filed.
    auto queued = store->pending_change(row.record_uuid);
    if (queued.ok() && *queued) dto.local_deleted = (*queued)->deleted;
    auto record = store->get_record(row.record_uuid);
    if (record.ok() && *record) dto.title = first_line_of((*record)->search_text);
    if (dto.title.empty()) dto.title = row.record_uuid;
    out.push_back(std::move(dto));
  }
  return out;
}

CommandResult<void> resolve_conflict(const Context& ctx, std::string_view uuid, bool use_local) {
  return ctx.state.with_unlocked(
      [&](const crypto::VaultKey& key, store::Store& store) -> CommandResult<void> {
        auto settled = store::sync::resolve_conflict(store, uuid, use_local,
                                                     client::sync::keep_dropped_secrets(key));
        if (!settled.ok()) return fail(CommandError(settled.error()));
        return client::sync::rebuild_entry_index(key, store, uuid);
      });
}

}  // namespace tuq::commands
