#pragma once
// SyncEngine: one synchronisation round between the local store and the
// server: state, pull every page since the stored cursor, push the outbox in
// batches, file refused changes as conflicts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tuq/base/result.hpp"
#include "tuq/store/sync_api.hpp"
#include "tuq/store/sync_error.hpp"
#include "tuq/store/sync_refusal.hpp"
#include "tuq/store/sync_store.hpp"

namespace tuq::store::sync {

// The result of a successful SyncEngine::sync.
struct SyncSummary {
  std::uint64_t pulled = 0;     // server records handed to apply_remote
  std::uint64_t pushed = 0;     // accepted changes handed to apply_pushed
  std::uint64_t conflicts = 0;  // conflicts filed from 409 answers
  std::int64_t cursor = 0;      // the stored cursor after the call
  bool noop = false;            // stopped early: nothing changed anywhere

  bool operator==(const SyncSummary&) const = default;
};

// Opens a server copy before it may be written: its search text when it may
// (so that the copy is opened once and its row written once), why it is
// refused otherwise. Without a check every copy is taken and written without
// a search text, owed to the index rebuild.
using PayloadCheck = std::function<Result<std::string, Refusal>(const RemoteRecord& record)>;

class SyncEngine {
 public:
  // Records and changes per request.
  static constexpr std::uint32_t kPageLimit = 200;

  SyncEngine(SyncStore& store, SyncApi& api, PayloadCheck opens = {})
      : store_(store), api_(api), opens_(std::move(opens)) {}

  // Runs one round. Nothing done before a failure is undone: committed pages
  // and applied pushes stay.
  //
  // A pulled record that fails the payload check, or that the store finds
  // older than the copy held here (SyncStore::apply_page), is refused: it is
  // not written, so the local copy stays as it was. The stored cursor then
  // stays where the page holding the first refused record began, so every
  // later round pulls that record again until the server sends a sound copy;
  // the rest of the pull goes on (its records written, its cursors not
  // stored) and so does the push. A server copy in a 409 answer is checked
  // the same way and, when refused, not filed: its change stays queued. The
  // round then fails with the refused copies counted by reason.
  Result<SyncSummary, SyncError> sync();

  // Pushes the outbox in batches until it is empty, filling `summary`.
  Result<void, SyncError> push_all(SyncSummary& summary);

 private:
  // Files the conflicts of a 409 answer; fails when none of them could be
  // taken off the outbox.
  Result<void, SyncError> file_conflicts(const ConflictError& answer, SyncSummary& summary);
  // Runs the payload check on a server copy: its search text goes into it.
  std::optional<Refusal> check(RemoteRecord& copy) const;
  SyncError refused() const;

  SyncStore& store_;
  SyncApi& api_;
  PayloadCheck opens_;
  Refusals refusals_;
};

}  // namespace tuq::store::sync
