#include "tuq/store/sync_engine.hpp"

#include <algorithm>
#include <set>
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

std::optional<SyncError> SyncEngine::untrue_round() const {
  std::string said;
  if (mismatch_) said = *mismatch_;
  if (refusals_.total() > 0) {
    if (!said.empty()) said += "；";
    said += refusals_.message();
  }
  if (said.empty()) return std::nullopt;
  return SyncError::fatal(std::move(said));
}

Result<std::optional<SyncEngine::LiveGap>, SyncError> SyncEngine::live_gap(
    const StateResponse& state) {
  if (refusals_.total() > 0 || !brought_back_.empty()) return std::optional<LiveGap>();
  TUQ_TRY(const std::int64_t pending, store_.pending_count());
  TUQ_TRY(const std::int64_t held, store_.server_live_count());
  LiveGap gap{state.live_records - held, pending, {}};
  // Only a round with something queued reads the outbox for it; an idle one
  // stays at the state request.
  if (pending > 0) {
    TUQ_TRY(gap.swing, store_.queued_live_swing());
  }
  return std::optional<LiveGap>(gap);
}

Result<std::optional<std::int64_t>, SyncError> SyncEngine::live_difference(
    const StateResponse& state) {
  TUQ_TRY(const std::optional<LiveGap> gap, live_gap(state));
  // What is queued may still move the server's count: not a way of counting.
  if (!gap || gap->pending > 0) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(gap->difference);
}

Result<bool, SyncError> SyncEngine::misses_records(const StateResponse& state) {
  TUQ_TRY(const std::optional<LiveGap> gap, live_gap(state));
  if (!gap) return false;
  TUQ_TRY(const std::int64_t offset, store_.live_offset());
  // Measured with changes queued too: a change pushed onto the version of a
  // copy this device never got would go over it unseen. Only what the queued
  // changes themselves may have done to the count (a push taken whose answer
  // was lost) is no sign of records missed.
  const std::int64_t departs = gap->difference - offset;
  if (departs >= -gap->swing.may_drop && departs <= gap->swing.may_add) return false;
  mismatch_ = "服务端有 " + std::to_string(state.live_records) +
              " 条在用的记录，和这台设备从它那里同步到的对不上（服务端可能从备份恢复过，"
              "有改动没拉到），已从头重新拉取";
  diag::line("[tuq-sync] " + *mismatch_);
  return true;
}

Result<std::optional<std::int64_t>, SyncError> SyncEngine::issued_again(
    const std::vector<const ServerRecord*>& copies) {
  std::vector<const ServerRecord*> seen_numbers;
  for (const ServerRecord* r : copies)
    if (r->server_seq <= issued_) seen_numbers.push_back(r);
  // Past the marks, as nearly every copy is: nothing to read.
  if (seen_numbers.empty()) return std::optional<std::int64_t>();
  std::vector<std::string> uuids;
  uuids.reserve(seen_numbers.size());
  for (const ServerRecord* r : seen_numbers)
    uuids.push_back(r->record_uuid);
  TUQ_TRY(const std::vector<std::optional<LocalRecord>> held, store_.synced_records(uuids));
  for (std::size_t i = 0; i < seen_numbers.size(); ++i) {
    const ServerRecord& r = *seen_numbers[i];
    const std::optional<LocalRecord>& mine = held[i];
    // The server numbers every change anew and never repeats a version of
    // an entry: another copy under a version not above the one held here,
    // at a number it had issued before, is one it numbered again.
    if (!mine || mine->version <= 0 || r.version > mine->version) continue;
    TUQ_TRY(const Blob payload, decode_base64(r.payload));
    if (r.kind == mine->kind && r.deleted == mine->deleted && payload == mine->payload_blob)
      continue;
    return std::optional<std::int64_t>(r.server_seq);
  }
  return std::optional<std::int64_t>();
}

void SyncEngine::say_issued_again(std::int64_t seq, std::string_view then) {
  mismatch_ = "服务端把这台设备见它发过的序号 " + std::to_string(seq) +
              " 又给了另一份副本（服务端可能从备份恢复过，有改动没拉到），" + std::string(then);
  diag::line("[tuq-sync] " + *mismatch_);
}

Result<void, SyncError> SyncEngine::pushed_to(std::int64_t seq) {
  if (seq <= pushed_seq_) return {};
  pushed_seq_ = seq;
  TUQ_TRY_VOID(store_.set_pushed_seq(seq));
  return {};
}

Result<SyncSummary, SyncError> SyncEngine::sync() {
  summary_ = {};
  refusals_ = {};
  mismatch_.reset();
  held_back_.clear();
  brought_back_.clear();
  rebased_.clear();
  pulled_.clear();
  pulled_to_ = -1;
  pushed_to_end_ = false;
  pull_again_ = false;
  pulled_whole_ = false;
  SyncSummary& summary = summary_;
  TUQ_TRY(const StateResponse state, api_.state());
  TUQ_TRY(const std::int64_t stored_cursor, store_.sync_cursor());
  TUQ_TRY(const std::int64_t pending, store_.pending_count());
  TUQ_TRY(pushed_seq_, store_.pushed_seq());
  // Every number up to here was issued before this round: by pulls up to
  // the cursor, by this device's own pushes up to their mark.
  issued_ = std::max(stored_cursor, pushed_seq_);
  // The server's sequence never goes back on its own: it holds less than
  // this device has seen (a restore from a backup, a replay). Pulling on
  // from the cursor would see nothing of what the server gets from now on.
  // The cursor stays behind this device's own pushes, so a restore that
  // took only those away shows against the sequence they took it to.
  bool from_start = state.server_seq < std::max(stored_cursor, pushed_seq_);
  if (from_start) {
    mismatch_ = state.server_seq < stored_cursor
                    ? "服务端的序号 " + std::to_string(state.server_seq) +
                          " 落在这台设备记下的游标 " + std::to_string(stored_cursor) +
                          " 之后（服务端可能从备份恢复过），已从头重新拉取"
                    : "服务端的序号 " + std::to_string(state.server_seq) +
                          " 落在这台设备推上去的改动到过的序号 " + std::to_string(pushed_seq_) +
                          " 之后（服务端可能从备份恢复过，这台设备推上去的改动可能没了），"
                          "已从头重新拉取";
    diag::line("[tuq-sync] " + *mismatch_);
    TUQ_TRY_VOID(store_.commit_sync(0));
    // From here on the server's own sequence is the one to measure against:
    // a push answer that lied costs one whole pull, not one a round.
    pushed_seq_ = state.server_seq;
    TUQ_TRY_VOID(store_.set_pushed_seq(pushed_seq_));
  } else if (pending == 0 && state.server_seq == stored_cursor) {
    // Nothing changed on either side, unless the server counts entries this
    // device never got: that alone costs a pull from the beginning.
    TUQ_TRY(const bool missed, misses_records(state));
    if (!missed) {
      diag::line("[tuq-sync] 服务端序号 " + std::to_string(state.server_seq) +
                 " 没变，本地也没有待推 —— 什么都不做");
      summary.cursor = state.server_seq;
      summary.noop = true;
      return summary;
    }
    TUQ_TRY_VOID(store_.commit_sync(0));
    from_start = true;
  }

  std::int64_t since = 0;
  std::int64_t held_cursor = 0;  // where the stored cursor stays after a refusal
  std::set<std::string> listed;  // every uuid the pages named
  bool whole_listing = false;
  std::int64_t pulled_to = -1;  // the server's sequence at the last page
  // A cursor set back to the beginning (by a mismatch of an earlier round)
  // pulls the whole listing again; a first pull has nothing to bring back.
  // A queued change can be based on a copy the server lost even where no
  // live entry is held (a deletion of one): it is measured as well.
  bool set_back = false;
  if (!from_start && stored_cursor == 0) {
    TUQ_TRY(const std::int64_t held_before, store_.server_live_count());
    set_back = held_before > 0 || pending > 0;
  }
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
    // A number already issued given to another copy: the server was restored
    // and numbers its changes again, some of them at or below the cursor,
    // where pulling on would never reach them. Pull everything, at once (a
    // pull from the beginning lists everything anyway).
    if (!from_start && stored_cursor != 0) {
      std::vector<const ServerRecord*> copies;
      copies.reserve(page.records.size());
      for (const ServerRecord& r : page.records)
        copies.push_back(&r);
      TUQ_TRY(const std::optional<std::int64_t> again, issued_again(copies));
      if (again) {
        say_issued_again(*again, "已从头重新拉取");
        TUQ_TRY_VOID(store_.commit_sync(0));
        from_start = true;
        since = 0;
        held_cursor = 0;
        listed.clear();
        continue;
      }
    }
    // A cursor beyond the server's own sequence would skip whatever the
    // server gets until it catches up with it.
    const bool ahead = page.next_since > page.server_seq;
    std::vector<RemoteRecord> records;
    records.reserve(page.records.size());
    bool refused_here = false;
    std::vector<RemoteRecord> forged;
    pulled_to_ = page.server_seq;
    for (const ServerRecord& r : page.records) {
      listed.insert(r.record_uuid);
      TUQ_TRY(RemoteRecord remote, to_remote(r));
      pulled_[r.record_uuid] =
          PulledCopy{r.version, r.kind, r.deleted, content_hash(remote.payload_blob)};
      // A copy that does not open would replace a good one with nothing
      // readable; a forged deletion would make a live entry vanish.
      if (const auto why = check(remote)) {
        refusals_.add(*why, remote.record_uuid);
        refused_here = true;
        if (*why == Refusal::NotATombstone) forged.push_back(std::move(remote));
        continue;
      }
      records.push_back(std::move(remote));
    }
    const std::int64_t hold = ahead ? 0 : refused_before ? held_cursor : since;
    // The page's records and its cursor go in as one transaction: a failure
    // leaves the page to be pulled again.
    TUQ_TRY(const PageIntake intake,
            store_.apply_page(
                records, refused_before || refused_here || ahead ? hold : page.next_since, hold));
    for (const std::string& uuid : intake.refused)
      refusals_.add(Refusal::Stale, uuid);
    brought_back_.insert(intake.brought_back.begin(), intake.brought_back.end());
    // A forged deletion stays on the server until a device that holds the
    // entry puts it back on top; the refusal still stands for this round.
    if (!forged.empty()) {
      TUQ_TRY(const std::vector<std::string> over, store_.bring_back_over(forged));
      brought_back_.insert(over.begin(), over.end());
    }
    summary.brought_back = brought_back_.size();
    if (!refused_before && refusals_.total() > 0) held_cursor = since;
    summary.pulled += records.size() - intake.refused.size() - intake.brought_back.size();
    summary.conflicts += intake.filed.size();
    if (ahead) {
      mismatch_ = "服务端给的游标 " + std::to_string(page.next_since) + " 越过了它自己的序号 " +
                  std::to_string(page.server_seq) + "，下次从头重新拉取";
      diag::line("[tuq-sync] " + *mismatch_);
      break;
    }
    if (!page.has_more) {
      pulled_to = page.server_seq;
      // Pulled up to the state's sequence: the copies held here should
      // count what the server counts. Once per round at most.
      if (!from_start && pulled_to == state.server_seq) {
        TUQ_TRY(const bool missed, misses_records(state));
        if (missed) {
          TUQ_TRY_VOID(store_.commit_sync(0));
          from_start = true;
          continue;
        }
      }
      whole_listing = from_start || set_back;
      break;
    }
    since = page.next_since;
  }
  // Pulled from the start after a restore: what the server no longer lists
  // at all is older there than any copy, and goes out again with the rest.
  if (whole_listing) {
    TUQ_TRY(const std::vector<std::string> unlisted, store_.bring_back_unlisted(listed));
    brought_back_.insert(unlisted.begin(), unlisted.end());
    // Whatever still differs now is how this server counts, not something
    // left unpulled: the next rounds measure against it.
    if (pulled_to == state.server_seq) {
      TUQ_TRY(const std::optional<std::int64_t> off, live_difference(state));
      if (off) TUQ_TRY_VOID(store_.set_live_offset(*off));
    }
  }

  pulled_whole_ = from_start || stored_cursor == 0;
  // Local changes still go out: they do not depend on the refused records.
  auto pushed = push_all(summary);
  summary.brought_back = brought_back_.size();
  if (pushed.ok()) pushed_to_end_ = true;
  // A refusal showed a restore the pull could not: what was numbered again
  // at or below the cursor comes with a pull from the beginning next round.
  if (pull_again_) TUQ_TRY_VOID(store_.commit_sync(0));
  if (auto untrue = untrue_round()) return fail(std::move(*untrue));
  TUQ_TRY_VOID(std::move(pushed));
  TUQ_TRY(summary.cursor, store_.sync_cursor());
  summary.noop = false;
  return summary;
}

Result<std::vector<OutboxEntry>, SyncError> SyncEngine::next_batch() {
  TUQ_TRY(std::vector<OutboxEntry> batch, store_.pending_changes(kPageLimit + held_back_.size()));
  std::erase_if(batch, [&](const OutboxEntry& e) { return held_back_.contains(e.record_uuid); });
  if (batch.size() > kPageLimit) batch.resize(kPageLimit);
  return batch;
}

Result<void, SyncError> SyncEngine::push_all(SyncSummary& summary) {
  for (;;) {
    TUQ_TRY(std::vector<OutboxEntry> batch, next_batch());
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
    TUQ_TRY_VOID(pushed_to(resp.server_seq));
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
  // A change whose server copy is refused stays queued as it is; the server
  // applies nothing of a batch that holds it, so it sits out the rest of the
  // round and the other changes go out without it.
  const auto hold_back = [&](const std::string& uuid, Refusal why) {
    refusals_.add(why, uuid);
    held_back_.insert(uuid);
    progress = true;
  };
  // A copy under a number the server had issued before this round, that the
  // pull did not serve, lies at or below the cursor: a restore numbered it
  // again there, and whatever else it numbered there is missed too.
  if (!pull_again_ && !pulled_whole_) {
    std::vector<const ServerRecord*> copies;
    for (const Conflict& c : answer.conflicts)
      if (c.server) copies.push_back(&*c.server);
    TUQ_TRY(const std::optional<std::int64_t> again, issued_again(copies));
    if (again) {
      say_issued_again(*again, "下次从头重新拉取");
      pull_again_ = true;
    }
  }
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
    bool as_pulled = false;  // the copy this round pulled, the server unchanged since
    if (c.server) {
      // A copy that does not open, or a forged deletion, is never offered
      // as the server's side: "keep the server's" would write it over the
      // entry.
      TUQ_TRY(RemoteRecord copy, to_remote(*c.server));
      if (const auto why = check(copy)) {
        if (local) {
          hold_back(c.record_uuid, *why);
        } else {
          refusals_.add(*why, c.record_uuid);
        }
        continue;
      }
      // Nothing was written on the server since this round's pull: its copy
      // is the one pulled, and any other is an old one answered again. As
      // the server's side it would be what "keep the server's" writes; as
      // this very change, settled, it would hide the server's copy for good.
      const auto pulled = pulled_.find(c.record_uuid);
      const bool since_pull = pulled != pulled_.end() && answer.server_seq <= pulled_to_;
      if (since_pull) {
        as_pulled = pulled->second.version == c.server->version &&
                    pulled->second.kind == c.server->kind &&
                    pulled->second.deleted == c.server->deleted &&
                    pulled->second.payload_hash == content_hash(copy.payload_blob);
      }
      if (since_pull && !as_pulled) {
        if (local) {
          hold_back(c.record_uuid, Refusal::Stale);
        } else {
          refusals_.add(Refusal::Stale, c.record_uuid);
        }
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
    // Taken, the change stands above the version it was pushed on, or it is
    // what this round just pulled (a replay left the change itself there
    // under a lower version). At the very version it was based on, a server
    // holding it there would have taken the push: it held another copy, and
    // settling here would leave that there while this device rests, so the
    // change goes out again next round. Under a lower version the server has
    // lost versions since: the change goes on top of the one it names.
    const bool same_as_queued = local && c.server && sides.server_payload == local->payload_blob &&
                                sides.server_kind == local->kind &&
                                sides.server_deleted == local->deleted;
    if (same_as_queued && !as_pulled && c.server->version == local->base_version) {
      hold_back(c.record_uuid, Refusal::Stale);
      continue;
    }
    if (same_as_queued && (as_pulled || c.server->version > local->base_version)) {
      TUQ_TRY_VOID(store_.apply_pushed(c.record_uuid, c.server->version, read_hash));
      summary.pushed += 1;
      progress = true;
      continue;
    }

    TUQ_TRY(const ConflictFiling filed, store_.mark_conflict(c.record_uuid, sides, read_hash));
    switch (filed) {
      case ConflictFiling::Refused:
        if (local) {
          hold_back(c.record_uuid, Refusal::Stale);
        } else {
          refusals_.add(Refusal::Stale, c.record_uuid);
        }
        continue;
      case ConflictFiling::BroughtBack:
        brought_back_.insert(c.record_uuid);
        // Put on top of an older copy once already in this round and
        // answered with one again: the server will not take it there, so it
        // waits for the next round rather than going round in this one.
        if (!rebased_.insert(c.record_uuid).second) {
          hold_back(c.record_uuid, Refusal::Stale);
        } else {
          progress = true;
        }
        continue;
      case ConflictFiling::Settled:
        summary.pushed += 1;
        progress = true;
        continue;
      case ConflictFiling::TookQueued:
      case ConflictFiling::LeftQueued:
        break;
    }
    // Any queued row changes the next batch: it is taken off, or it was
    // staged again and goes out with its new content.
    if (local) progress = true;
    summary.conflicts += 1;
  }
  summary.brought_back = brought_back_.size();
  if (!progress) {
    // Nothing queued changes: the same batch would meet the same answer.
    if (auto untrue = untrue_round()) return fail(std::move(*untrue));
    return fail(SyncError::fatal("服务端报了 " + std::to_string(answer.conflicts.size()) +
                                 " 条冲突，但本地一条都没被摘下来 —— 协议对不上，停手"));
  }
  return {};
}

}  // namespace tuq::store::sync
