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

std::optional<Refusal> SyncEngine::check(RemoteRecord& copy) const {
  if (!opens_) return std::nullopt;
  auto seen = opens_(copy);
  if (!seen.ok()) return seen.error();
  copy.search_text = std::move(seen).value();
  return std::nullopt;
}

SyncError SyncEngine::refused() const {
  return SyncError::fatal(refusals_.message());
}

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

  refusals_ = {};
  std::int64_t since = 0;
  std::int64_t held_cursor = 0;  // where the stored cursor stays after a refusal
  for (;;) {
    const bool refused_before = refusals_.total() > 0;
    if (!refused_before) {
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
    bool refused_here = false;
    for (const ServerRecord& r : page.records) {
      TUQ_TRY(RemoteRecord remote, to_remote(r));
      // A copy that does not open would replace a good one with nothing
      // readable; a forged deletion would make a live entry vanish.
      if (const auto why = check(remote)) {
        refusals_.add(*why);
        refused_here = true;
        continue;
      }
      records.push_back(std::move(remote));
    }
    const std::int64_t hold = refused_before ? held_cursor : since;
    // The page's records and its cursor go in as one transaction: a failure
    // leaves the page to be pulled again.
    TUQ_TRY(
        const std::uint64_t stale,
        store_.apply_page(records, refused_before || refused_here ? hold : page.next_since, hold));
    refusals_.add(Refusal::Stale, stale);
    if (!refused_before && refusals_.total() > 0) held_cursor = since;
    summary.pulled += records.size() - stale;
    if (!page.has_more) break;
    since = page.next_since;
  }

  // Local changes still go out: they do not depend on the refused records.
  auto pushed = push_all(summary);
  if (refusals_.total() > 0) return fail(refused());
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
  bool refused_here = false;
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
    if (c.server) {
      // A copy that does not open, or a forged deletion, is never offered
      // as the server's side: "keep the server's" would write it over the
      // entry. The change stays queued.
      TUQ_TRY(RemoteRecord copy, to_remote(*c.server));
      if (const auto why = check(copy)) {
        refusals_.add(*why);
        refused_here = true;
        continue;
      }
      sides.server_payload = std::move(copy.payload_blob);
      sides.server_kind = c.server->kind;
      sides.server_version = c.server->version;
      sides.server_updated_at = c.server->updated_at;
      sides.server_deleted = c.server->deleted;
      sides.has_server_copy = true;
    } else {
      sides.server_deleted = true;
    }
    if (local) {
      sides.local_payload = local->payload_blob;
      sides.local_kind = local->kind;
      sides.local_deleted = local->deleted;
      read_hash = local->local_hash;
    }

    // The server already holds exactly this change (sealed payloads never
    // repeat): an earlier push went through but its answer was lost. Settle
    // it as accepted instead of asking the user about two equal sides.
    if (local && c.server && sides.server_payload == local->payload_blob &&
        sides.server_kind == local->kind && sides.server_deleted == local->deleted) {
      TUQ_TRY_VOID(store_.apply_pushed(c.record_uuid, c.server->version, read_hash));
      summary.pushed += 1;
      progress = true;
      continue;
    }

    TUQ_TRY(const ConflictFiling filed, store_.mark_conflict(c.record_uuid, sides, read_hash));
    if (filed == ConflictFiling::Refused) {
      refusals_.add(Refusal::Stale);
      refused_here = true;
      continue;
    }
    // Any queued row changes the next batch: it is taken off, or it was
    // staged again and goes out with its new content.
    if (local) progress = true;
    summary.conflicts += 1;
  }
  // A refused copy leaves its change queued: pushing the batch again would
  // meet the same answer, so the push stops here and the round reports it.
  if (refused_here) return fail(refused());
  if (!progress) {
    return fail(SyncError::fatal("服务端报了 " + std::to_string(answer.conflicts.size()) +
                                 " 条冲突，但本地一条都没被摘下来 —— 协议对不上，停手"));
  }
  return {};
}

}  // namespace tuq::store::sync
