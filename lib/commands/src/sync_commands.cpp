#include "tuq/commands/sync_commands.hpp"

#include "stored_entry.hpp"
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

namespace {

// The title as the entry has it: the copy this device shows, opened. The search text, lower-cased
// for matching, stands in for a copy that does not open (a deletion, a damaged copy) and while
// the vault is locked, when nothing opens.
std::string conflict_title(const crypto::VaultKey* key, store::Store& store,
                           std::string_view uuid) {
  if (key != nullptr) {
    auto stored = detail::read_stored(store, uuid);
    if (stored.ok() && *stored && !(*stored)->deleted) {
      auto payload = detail::open_stored(*key, **stored, uuid);
      if (payload.ok() && !payload->title.empty()) return payload->title;
    }
  }
  auto record = store.get_record(uuid);
  if (record.ok() && *record) return first_line_of((*record)->search_text);
  return {};
}

CommandResult<std::vector<ConflictDto>> list_conflicts(const crypto::VaultKey* key,
                                                       store::Store& store) {
  auto rows = store.list_conflicts();
  if (!rows.ok()) return fail(CommandError(rows.error()));
  std::vector<ConflictDto> out;
  out.reserve(rows->size());
  for (const store::ConflictRecord& row : *rows) {
    ConflictDto dto{row.record_uuid,  {}, row.server_version, row.server_deleted, row.detected_at,
                    row.local_deleted};
    // "Keep mine" keeps an edit made since the conflict was filed.
    auto queued = store.pending_change(row.record_uuid);
    if (queued.ok() && *queued) dto.local_deleted = (*queued)->deleted;
    dto.title = conflict_title(key, store, row.record_uuid);
    if (dto.title.empty()) dto.title = row.record_uuid;
    out.push_back(std::move(dto));
  }
  return out;
}

}  // namespace

// Listed also while locked (the status counts them), then under the search text's titles.
CommandResult<std::vector<ConflictDto>> conflicts(const Context& ctx) {
  auto opened = ctx.state.with_unlocked(
      [](const crypto::VaultKey& key, store::Store& store) { return list_conflicts(&key, store); });
  if (opened.ok()) return opened;
  TUQ_TRY(auto store, ctx.state.store());
  return list_conflicts(nullptr, *store);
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
