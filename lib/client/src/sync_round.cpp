#include "tuq/client/sync_round.hpp"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tuq/base/memory_reserve.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/client/backend_sync_api.hpp"
#include "tuq/client/kept_secrets.hpp"
#include "tuq/entry/entry_kind.hpp"
#include "tuq/entry/record.hpp"
#include "tuq/store/clock.hpp"
#include "tuq/store/sync_engine.hpp"
#include "tuq/store/sync_store.hpp"

namespace tuq::client {
namespace {

namespace ss = store::sync;

// The engine's own messages are replaced; only the retryable and fatal
// messages and the store's text are carried over.
SyncReport failed_report(const ss::SyncError& e) {
  SyncReport report;
  switch (e.kind()) {
    case ss::SyncError::Kind::Unauthorized:
      report.outcome = PollOutcome::Unauthorized;
      report.error = "登录状态已失效，请重新登录（这台设备的令牌已经过期或被踢了）";
      break;
    case ss::SyncError::Kind::Conflict:
      report.outcome = PollOutcome::Conflict;
      report.error = "有冲突要处理：到设置页里选保留哪一份";
      break;
    case ss::SyncError::Kind::Retryable:
      report.outcome = PollOutcome::Retryable;
      report.error = "暂时同步不了，稍后会自动重试：" + e.message();
      break;
    case ss::SyncError::Kind::Fatal:
      report.outcome = PollOutcome::Fatal;
      report.error = "同步无法继续：" + e.message();
      break;
    case ss::SyncError::Kind::Store: {
      report.outcome = PollOutcome::Fatal;
      // A database failure's own text already says where it happened.
      static constexpr std::string_view kPrefix = "本地库出错：";
      std::string text = e.store_error().display();
      if (!text.starts_with(kPrefix)) text.insert(0, kPrefix);
      report.error = std::move(text);
      break;
    }
  }
  return report;
}

SyncReport succeeded_report(const ss::SyncSummary& summary) {
  SyncReport report;
  report.pulled = summary.pulled;
  report.pushed = summary.pushed;
  report.cursor = summary.cursor;
  report.noop = summary.noop;
  report.brought_back = summary.brought_back;
  if (summary.conflicts > 0) {
    report.outcome = PollOutcome::Conflict;
  } else if (summary.noop) {
    report.outcome = PollOutcome::Noop;
  } else {
    report.outcome = PollOutcome::Synced;
  }
  return report;
}

}  // namespace

namespace sync {

ss::PayloadCheck payload_check(const crypto::VaultKey* vault_key) {
  return [vault_key](const store::RemoteRecord& r) -> Result<std::string, ss::Refusal> {
    if (vault_key == nullptr) return fail(ss::Refusal::Unreadable);
    auto payload = entry::record::open_payload(*vault_key, r.payload_blob, r.record_uuid,
                                               entry::EntryKind::parse(r.kind));
    if (!payload.ok()) return fail(ss::Refusal::Unreadable);
    // This program deletes by sealing a wiped payload: a deletion flag
    // on anything else is not a deletion made here.
    if (r.deleted && !payload->is_wiped()) return fail(ss::Refusal::NotATombstone);
    // Opened once: its search text is written with the row.
    return store::indexed_search_text(payload->search_blob());
  };
}

namespace {

// The sync endpoints, refused once the round's key was taken back: a
// stopped round sends nothing more.
class StoppableSyncApi final : public ss::SyncApi {
 public:
  StoppableSyncApi(Backend& backend, RoundKey* key) : api_(backend), key_(key) {}

  Result<ss::PullResponse, ss::SyncError> pull(std::int64_t since, std::uint32_t limit) override {
    if (key_) key_->check();
    return api_.pull(since, limit);
  }
  Result<ss::PushResponse, ss::SyncError> push(std::vector<ss::RecordChange> changes) override {
    if (key_) key_->check();
    return api_.push(std::move(changes));
  }
  Result<ss::StateResponse, ss::SyncError> state() override {
    if (key_) key_->check();
    return api_.state();
  }

 private:
  BackendSyncApi api_;
  RoundKey* key_;
};

// The payload check and hooks over the round's key: each opening takes the
// key for its own length, and one after a lock stops the round instead.
ss::PayloadCheck round_check(RoundKey* key) {
  if (key == nullptr) return payload_check(nullptr);
  return [key](const store::RemoteRecord& r) {
    return key->use([&](const crypto::VaultKey& k) { return payload_check(&k)(r); });
  };
}

ss::PayloadHooks round_hooks(RoundKey* key) {
  if (key == nullptr) return {};
  return {
      [key](const ss::ResolutionSides& sides) {
        return key->use([&](const crypto::VaultKey& k) { return keep_dropped_secrets(k)(sides); });
      },
      [key](std::string_view uuid, const ss::SealedCopy& held, const ss::SealedCopy& server) {
        return key->use([&](const crypto::VaultKey& k) {
          return password_lineage_check(k)(uuid, held, server);
        });
      }};
}

}  // namespace

CommandResult<SyncReport> sync_once(Backend& client, Poisonable<store::Store>& db,
                                    const crypto::VaultKey* vault_key) {
  if (vault_key == nullptr) return sync_once(client, db, static_cast<RoundKey*>(nullptr));
  RoundKey key(vault_key->duplicate());
  return sync_once(client, db, &key);
}

CommandResult<SyncReport> sync_once(Backend& client, Poisonable<store::Store>& db, RoundKey* key) {
  const std::int64_t started = store::sync::now();
  ss::LockedSyncStore locked(db, round_hooks(key));
  StoppableSyncApi api(client, key);
  ss::SyncEngine engine(locked, api, round_check(key));
  std::optional<Result<ss::SyncSummary, ss::SyncError>> ran;
  try {
    ran.emplace(engine.sync());
  } catch (const RoundStopped&) {
    // Locked under the round: what it did before stays done, the rest waits
    // for the next unlock. Like a round that could not start, it counts as
    // nothing in the poll schedule.
    SyncReport report;
    report.outcome = PollOutcome::Noop;
    report.error = std::string(kRoundStoppedText);
    report.stopped = true;
    report.pulled = engine.progress().pulled;
    report.pushed = engine.progress().pushed;
    report.brought_back = engine.progress().brought_back;
    report.at = started;
    return report;
  }
  auto& result = *ran;
  SyncReport report = result.ok() ? succeeded_report(*result) : failed_report(result.error());
  if (!result.ok()) {
    // A failed round still says what it did before it failed.
    report.pulled = engine.progress().pulled;
    report.pushed = engine.progress().pushed;
    report.brought_back = engine.progress().brought_back;
  }
  // The engine pushes even when it refused what it received, and then fails
  // the round on those records alone.
  report.failed_after_push =
      !result.ok() && result.error().kind() == ss::SyncError::Kind::Fatal && engine.pushed_to_end();
  {
    auto guard = db.lock();
    if (!guard.ok()) return fail(CommandError(store::StoreError::poisoned()));
    auto count = (*guard)->conflict_count();
    if (!count.ok()) return fail(CommandError(count.error()));
    report.conflicts = static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
  }
  report.at = started;
  return report;
}

namespace {

// The search texts written so far in one batch, kept so that they can be
// written again when SQLite itself ends the batch's transaction.
struct Written {
  std::string uuid;
  std::string text;
};

// Writes one record's text in a savepoint of the batch's transaction, so
// that its two rows change together or not at all.
Result<bool, store::StoreError> write_one(store::Store& db, std::string_view uuid,
                                          std::string_view text) {
  TUQ_TRY(store::Transaction savepoint, db.transaction());
  auto updated = db.set_search_text(uuid, text);
  if (!updated.ok()) {
    savepoint.rollback();
    return updated;
  }
  TUQ_TRY_VOID(savepoint.commit());
  return updated;
}

// After a record failed: commits what the batch wrote before it. When SQLite
// had already rolled the whole transaction back, writes those texts again in
// a fresh one; records already updated stay updated.
void keep_written(store::Transaction& batch, store::Store& db,
                  const std::vector<Written>& written) {
  if (batch.commit().ok() || written.empty()) return;
  auto again = db.transaction();
  if (!again.ok()) return;
  for (const Written& w : written) {
    if (!write_one(db, w.uuid, w.text).ok()) return;  // the original error is what is answered
  }
  (void)again->commit();
}

}  // namespace

CommandResult<RebuildStep> rebuild_batch(const crypto::VaultKey& vault_key, store::Store& db,
                                         const std::optional<store::ListingPosition>& after) {
  TUQ_TRY(std::vector<store::LocalRecord> records,
          db.records_without_search_text(after, kRebuildBatch));
  RebuildStep step;
  if (records.empty()) return step;
  if (records.size() == kRebuildBatch) {
    step.next = store::ListingPosition{records.back().updated_at, records.back().record_uuid};
  }
  TUQ_TRY(store::Transaction batch, db.transaction());
  std::vector<Written> written;
  written.reserve(records.size());
  for (const store::LocalRecord& rec : records) {
    auto payload = entry::record::open_payload(vault_key, rec.payload_blob, rec.record_uuid,
                                               entry::EntryKind::parse(rec.kind));
    if (!payload.ok()) continue;  // stays without a text; the next batch starts after it
    std::string text = store::indexed_search_text(payload->search_blob());
    auto updated = write_one(db, rec.record_uuid, text);
    if (!updated.ok()) {
      keep_written(batch, db, written);
      return fail(CommandError(updated.error()));
    }
    if (*updated) ++step.changed;
    written.push_back({rec.record_uuid, std::move(text)});
  }
  auto committed = batch.commit();
  if (!committed.ok()) return fail(CommandError(committed.error()));
  return step;
}

CommandResult<std::int64_t> rebuild_indexes(const crypto::VaultKey& vault_key, store::Store& db) {
  std::int64_t changed = 0;
  std::optional<store::ListingPosition> at;
  do {
    TUQ_TRY(RebuildStep step, rebuild_batch(vault_key, db, at));
    changed += step.changed;
    at = std::move(step.next);
  } while (at);
  return changed;
}

CommandResult<void> rebuild_entry_index(const crypto::VaultKey& vault_key, store::Store& db,
                                        std::string_view record_uuid) {
  std::string kind;
  store::Blob blob;
  TUQ_TRY(std::optional<store::OutboxEntry> pending, db.pending_change(record_uuid));
  if (pending) {
    kind = std::move(pending->kind);
    blob = std::move(pending->payload_blob);
  } else {
    TUQ_TRY(std::optional<store::LocalRecord> synced, db.get_record(record_uuid));
    if (!synced) return {};
    kind = std::move(synced->kind);
    blob = std::move(synced->payload_blob);
  }
  auto payload =
      entry::record::open_payload(vault_key, blob, record_uuid, entry::EntryKind::parse(kind));
  if (!payload.ok()) return {};
  TUQ_TRY_VOID(db.set_search_text(record_uuid, store::indexed_search_text(payload->search_blob())));
  return {};
}

}  // namespace sync

CommandResult<SyncReport> AppState::sync_once() {
  try {
    return sync_round();
  } catch (const std::bad_alloc&) {
    // Whatever the round held is gone by now; what it wrote stays written,
    // each store step being a transaction of its own.
    memory::rearm_reserve();
    SyncReport report;
    report.outcome = PollOutcome::Fatal;
    report.error = std::string(kOutOfMemoryText);
    report.at = store::sync::now();
    poll_.record(report.outcome, report.backs_off());
    return report;
  }
}

CommandResult<SyncReport> AppState::sync_round() {
  // One round at a time: two rounds pushing the same batch would file a
  // spurious conflict and could move the cursor backwards.
  auto round = lock_round();
  TUQ_TRY(std::unique_ptr<Backend> backend, client());
  // A copy, so that the session lock is not held across the server requests,
  // known to lock() from the moment it is taken (under the session lock), so
  // that a lock takes it back. Without a session there is no token either,
  // and the round stops at its first request.
  auto key = with_vault_key([this](const crypto::VaultKey& k) {
    auto copy = std::make_shared<RoundKey>(k.duplicate());
    std::lock_guard lock(round_keys_mu_);
    round_keys_.push_back(copy);
    return copy;
  });
  const std::shared_ptr<RoundKey> round_key = key.ok() ? *key : nullptr;
  struct Forget {
    AppState* state;
    const std::shared_ptr<RoundKey>& key;
    ~Forget() {
      if (!key) return;
      std::lock_guard lock(state->round_keys_mu_);
      std::erase(state->round_keys_, key);
    }
  } forget{this, round_key};
  TUQ_TRY(SyncReport report, sync::sync_once(*backend, store_mutex(), round_key.get()));
  backend.reset();
  // Pulled records arrive without search texts, and a rebuild cut short
  // (a lock, a closed window, a kill) left some owed: whatever this round
  // pulled, every owed text is filled in. Finding none costs one query; a
  // failure here never fails the round.
  auto rebuilt = rebuild_indexes();
  (void)rebuilt;
  // A stopped round is no round for the schedule, as one that could not
  // start.
  if (!report.stopped) poll_.record(report.outcome, report.backs_off());
  return report;
}

namespace {
constexpr std::chrono::microseconds kPauseBetweenBatches{200};
}  // namespace

CommandResult<std::int64_t> AppState::rebuild_indexes(
    const std::function<void()>& between_batches) {
  std::int64_t changed = 0;
  std::optional<store::ListingPosition> at;
  for (;;) {
    // Both locks for one batch only, so that the page's commands run between
    // batches.
    TUQ_TRY(sync::RebuildStep step,
            with_unlocked([&](const crypto::VaultKey& key, store::Store& db) {
              return sync::rebuild_batch(key, db, at);
            }));
    changed += step.changed;
    if (!step.next) return changed;
    at = std::move(step.next);
    if (between_batches) between_batches();
    // Neither mutex is fair: taken back at once, they would go to this
    // thread again before a command waiting for them has woken up. Let
    // every waiting command through first.
    do {
      std::this_thread::sleep_for(kPauseBetweenBatches);
    } while (lock_wanted());
  }
}

}  // namespace tuq::client
