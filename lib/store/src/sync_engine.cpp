#include "tuq/store/sync_engine.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tuq/base/diag.hpp"
#include "tuq/store/sync_base64.hpp"

namespace tuq::store::sync {
namespace {

SyncError protocol_mismatch(std::string what) {
  return SyncError::fatal(std::move(what) + " —— 协议对不上，停手");
}

Result<RemoteRecord, SyncError> to_remote(const ServerRecord& r) {
  TUQ_TRY(auto payload, decode_base64(r.payload));
  return RemoteRecord{r.record_uuid, r.kind, std::move(payload), r.version, r.updated_at,
                      r.deleted,     {}};
}

}  // namespace

Result<SyncSummary, SyncError> SyncEngine::sync() {
  SyncSummary summary;
  TUQ_TRY(const StateResponse state, api_.state());
  TUQ_TRY(const std::int64_t stored_cursor, store_.sync_cursor());
  TUQ_TRY(const std::int64_t pending, store_.pending_count());
  if (pending == 0 && state.server_seq == stored_cursor) {
    diag::line("[tuq-sync] 服务端序号 " + std::to_string(state.server_seq) +
               " 没变，本地也没有待推 —— 什么都不做");
    summary.cursor = state.server_seq;
    summary.noop = true;
    return summary;
  }

  std::uint64_t refused = 0;
  std::int64_t since = 0;
  std::int64_t held_cursor = 0;  // where the stored cursor stays after a refusal
  for (;;) {
    if (refused == 0) {
      TUQ_TRY(since, store_.sync_cursor());
    }
    TUQ_TRY(PullResponse page, api_.pull(since, kPageLimit));
    // A page that promises more without moving the cursor would be asked
    // for again and again.
    if (page.has_more && page.next_since <= since) {
      return fail(protocol_mismatch("服务端说还有下一页，但给的游标 " +
                                    std::to_string(page.next_since) + " 没有越过本地游标 " +
                                    std::to_string(since)));
    }
    std::vector<RemoteRecord> records;
    records.reserve(page.records.size());
    std::uint64_t refused_here = 0;
    for (const ServerRecord& r : page.records) {
      TUQ_TRY(RemoteRecord remote, to_remote(r));
      // A copy that does not open would replace a good one with nothing
      // readable.
      if (opens_ && !opens_(remote)) {
        ++refused_here;
        continue;
      }
      records.push_back(std::move(remote));
    }
    if (refused == 0 && refused_here > 0) held_cursor = since;
    refused += refused_here;
    // The page's records and its cursor go in as one transaction: a failure
    // leaves the page to be pulled again.
    TUQ_TRY_VOID(store_.apply_page(records, refused == 0 ? page.next_since : held_cursor));
    summary.pulled += records.size();
    if (!page.has_more) break;
    since = page.next_since;
  }

  // Local changes still go out: they do not depend on the refused records.
  auto pushed = push_all(summary);
  if (refused > 0) {
    return fail(SyncError::fatal("服务端发来的 " + std::to_string(refused) +
                                 " 条记录解不开（密钥不对或数据已被篡改），已拒收"));
  }
  TUQ_TRY_VOID(std::move(pushed));
  TUQ_TRY(summary.cursor, store_.sync_cursor());
  summary.noop = false;
  return summary;
}

Result<void, SyncError> SyncEngine::push_all(SyncSummary& summary) {
  for (;;) {
    TUQ_TRY(std::vector<OutboxEntry> batch, store_.pending_changes(kPageLimit));
    if (batch.empty()) return {};

    std::unordered_map<std::string, std::string> pushed_hash;
    std::vector<RecordChange> changes;
    changes.reserve(batch.size());
    for (const OutboxEntry& e : batch) {
      pushed_hash.emplace(e.record_uuid, e.local_hash);
      changes.push_back(RecordChange{e.record_uuid, e.kind, encode_base64(e.payload_blob),
                                     e.base_version, e.updated_at, e.deleted});
    }

    auto answer = api_.push(std::move(changes));
    if (!answer.ok()) {
      if (answer.error().kind() != SyncError::Kind::Conflict)
        return fail(std::move(answer).error());
      TUQ_TRY_VOID(file_conflicts(answer.error().conflict_error(), summary));
      continue;
    }

    const PushResponse& resp = answer.value();
    if (resp.applied.empty() && resp.conflicts.empty()) {
      return fail(SyncError::fatal("服务端既没有接受也没有拒绝任何一条改动"));
    }
    // Only changes of this batch are settled: rebasing an unpushed change on
    // a version it never saw would let its next push overwrite the server.
    std::vector<PushedChange> accepted;
    for (const AppliedRecord& a : resp.applied) {
      auto it = pushed_hash.find(a.record_uuid);
      if (it == pushed_hash.end()) continue;
      accepted.push_back(PushedChange{a.record_uuid, a.version, std::move(it->second)});
      pushed_hash.erase(it);  // a uuid named twice is settled once
    }
    if (accepted.empty()) {
      return fail(protocol_mismatch("推送的回应没有接受这一批里的任何一条改动"));
    }
    TUQ_TRY_VOID(store_.apply_pushed_batch(accepted));
    summary.pushed += accepted.size();
  }
}

Result<void, SyncError> SyncEngine::file_conflicts(const ConflictError& answer,
                                                   SyncSummary& summary) {
  bool progress = false;
  std::unordered_set<std::string> seen;
  for (const Conflict& c : answer.conflicts) {
    // A second entry for the same uuid would find the row gone and file an
    // empty local side over the first.
    if (!seen.insert(c.record_uuid).second) continue;
    if (c.server && c.server->record_uuid != c.record_uuid) {
      return fail(protocol_mismatch("服务端的冲突记录 " + c.record_uuid + " 附带的是另一条记录 " +
                                    c.server->record_uuid + " 的副本"));
    }

    TUQ_TRY(std::optional<OutboxEntry> local, store_.pending_change(c.record_uuid));
    ConflictSides sides;
    std::string read_hash;
    if (local) {
      sides.local_payload = local->payload_blob;
      sides.local_kind = local->kind;
      sides.local_deleted = local->deleted;
      read_hash = local->local_hash;
      // Any queued row changes the next batch: it is taken off, or it was
      // staged again and goes out with its new content.
      progress = true;
    }
    if (c.server) {
      TUQ_TRY(sides.server_payload, decode_base64(c.server->payload));
      sides.server_kind = c.server->kind;
      sides.server_version = c.server->version;
      sides.server_updated_at = c.server->updated_at;
      sides.server_deleted = c.server->deleted;
    } else {
      sides.server_deleted = true;
    }

    // The server already holds exactly this change (sealed payloads never
    // repeat): an earlier push went through but its answer was lost. Settle
    // it as accepted instead of asking the user about two equal sides.
    if (local && c.server && sides.server_payload == local->payload_blob &&
        sides.server_kind == local->kind && sides.server_deleted == local->deleted) {
      TUQ_TRY_VOID(store_.apply_pushed(c.record_uuid, c.server->version, read_hash));
      summary.pushed += 1;
      continue;
    }

    TUQ_TRY_VOID(store_.mark_conflict(c.record_uuid, sides, read_hash));
    summary.conflicts += 1;
  }
  if (!progress) {
    return fail(SyncError::fatal("服务端报了 " + std::to_string(answer.conflicts.size()) +
                                 " 条冲突，但本地一条都没被摘下来 —— 协议对不上，停手"));
  }
  return {};
}

}  // namespace tuq::store::sync
