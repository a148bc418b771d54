#pragma once
// SyncEngine: one synchronisation round between the local store and the
// server: state, pull every page since the stored cursor, push the outbox in
// batches, file refused changes as conflicts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tuq/base/result.hpp"
#include "tuq/store/sync_api.hpp"
#include "tuq/store/sync_error.hpp"
#include "tuq/store/sync_refusal.hpp"
#include "tuq/store/sync_store.hpp"

namespace tuq::store::sync {

// The result of a successful SyncEngine::sync.
struct SyncSummary {
  std::uint64_t pulled = 0;        // server records handed to apply_remote
  std::uint64_t pushed = 0;        // accepted changes handed to apply_pushed
  std::uint64_t conflicts = 0;     // conflicts filed from 409 answers
  std::int64_t cursor = 0;         // the stored cursor after the call
  bool noop = false;               // stopped early: nothing changed anywhere
  std::uint64_t brought_back = 0;  // entries whose server copy was older, queued again on top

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
  // A pulled record that fails the payload check is refused: it is not
  // written, so the local copy stays as it was. The stored cursor then stays
  // where the page holding the first refused record began, so every later
  // round pulls that record again until the server sends a sound copy; the
  // rest of the pull goes on (its records written, its cursors not stored)
  // and so does the push. A pulled copy older than the one held here is
  // brought back (SyncStore::apply_page) and counted in `brought_back`.
  //
  // A server copy in a 409 answer is checked the same way. One refused holds
  // back its own change, queued as it is, for the rest of the round; every
  // other change still goes out. One older than the copy held here puts the
  // change on top of the server's version, and it goes out again. While the
  // server's sequence has not passed what this round pulled, a 409 copy
  // other than the one pulled for that entry is refused the same way; so is
  // one equal to the change itself not above the version it was pushed on,
  // unless it is the copy pulled.
  //
  // A stored cursor ahead of the server's sequence (the state's, or a page's
  // `nextSince` beyond its own `serverSeq`) is a mismatch, and so is a state
  // below the sequence this device's pushes took the server to (the cursor
  // stays behind them): the cursor goes
  // back to the beginning, so that the pull starts from there (at once after
  // the state, in the next round after a page). So is a page that gives a
  // number issued before the round (at or below those marks) to another
  // copy of an entry than the one held here, under a version not above it:
  // the pull starts again from the beginning at once; a 409 copy that does
  // so sets the cursor back at the end of the round. So is a server whose
  // live count departs from the entries this device holds as pulled up to
  // the state's sequence (with nothing refused or brought back), by more
  // than a whole pull left and than the changes queued here could have
  // moved it: the pull starts again from the beginning at once, before
  // anything is pushed, at most once per round; what a whole pull with
  // nothing queued leaves different is stored, so that it costs no further
  // pull.
  //
  // A round that refused anything or met a mismatch fails at its end, after
  // the push, with the refused entries counted by reason and the mismatch
  // said; `progress()` then holds what it did.
  Result<SyncSummary, SyncError> sync();

  // Pushes the outbox in batches until it is empty, or until every change
  // left is held back, filling `summary`.
  Result<void, SyncError> push_all(SyncSummary& summary);

  // What the last sync() did, also when it failed.
  const SyncSummary& progress() const { return summary_; }
  // Whether the last sync()'s push went out to its end: every change queued
  // here reached the server except those held back for a refused copy.
  bool pushed_to_end() const { return pushed_to_end_; }

 private:
  // Files the conflicts of a 409 answer; fails when it took nothing off the
  // outbox, brought nothing back and held nothing back.
  Result<void, SyncError> file_conflicts(const ConflictError& answer, SyncSummary& summary);
  // Runs the payload check on a server copy: its search text goes into it.
  std::optional<Refusal> check(RemoteRecord& copy) const;
  // The next batch to push: the oldest queued changes not held back.
  Result<std::vector<OutboxEntry>, SyncError> next_batch();
  // The round's failure when it refused or mismatched anything.
  std::optional<SyncError> untrue_round() const;
  // The server's live count less the entries live by the copies held here,
  // when those copies are the server's as of `state` (nothing refused or
  // brought back), with how far the queued changes may move it.
  struct LiveGap {
    std::int64_t difference = 0;
    std::int64_t pending = 0;
    LiveSwing swing;
  };
  Result<std::optional<LiveGap>, SyncError> live_gap(const StateResponse& state);
  // That difference when nothing is queued either; none otherwise.
  Result<std::optional<std::int64_t>, SyncError> live_difference(const StateResponse& state);
  // Whether that difference departs from the one the last whole pull left
  // by more than the queued changes explain: then this device missed a
  // change (a server restored from a backup numbers changes again, some at
  // or below the stored cursor). Says so as a mismatch.
  Result<bool, SyncError> misses_records(const StateResponse& state);
  // The number of the first server copy (of a page, or of a 409 answer)
  // that the server had issued before this round (`issued_`) and now gives
  // to another copy than the one held here, under a version not above it.
  // Reads the store only for copies numbered at or below the marks.
  Result<std::optional<std::int64_t>, SyncError> issued_again(
      const std::vector<const ServerRecord*>& copies);
  // Says so as the round's mismatch, with what follows from it.
  void say_issued_again(std::int64_t seq, std::string_view then);
  // Raises the stored mark of the sequence this device's pushes took the
  // server to, from a push answer that applied them.
  Result<void, SyncError> pushed_to(std::int64_t seq);

  SyncStore& store_;
  SyncApi& api_;
  PayloadCheck opens_;
  Refusals refusals_;
  std::optional<std::string> mismatch_;
  std::unordered_set<std::string> held_back_;
  std::unordered_set<std::string> brought_back_;
  std::unordered_set<std::string> rebased_;  // changes put on top of a 409 copy this round
  // Each copy the pages served this round, by uuid, and the server's
  // sequence the last page ran to: while a push answer's sequence has not
  // passed it, the server holds exactly those copies.
  struct PulledCopy {
    std::int64_t version = 0;
    std::string kind;
    bool deleted = false;
    std::string payload_hash;
  };
  std::unordered_map<std::string, PulledCopy> pulled_;
  std::int64_t pulled_to_ = -1;
  std::int64_t pushed_seq_ = 0;  // the stored mark of pushes, as this round keeps it
  std::int64_t issued_ = 0;      // the highest number known issued when the round began
  bool pull_again_ = false;      // a 409 copy showed a restore: the cursor goes back at the end
  bool pulled_whole_ = false;    // this round's pull ran from the beginning
  SyncSummary summary_;
  bool pushed_to_end_ = false;
};

}  // namespace tuq::store::sync
