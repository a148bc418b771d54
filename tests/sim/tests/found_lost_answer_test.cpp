// Schedules the simulation found once the server could lose the answer of a
// push it applied, each cut down to the steps it still fails without
// (tuq-sync-sim --shrink) and kept as it was printed. They fail on the store
// as it stands and wait, disabled, for the one model of copies to mend them.

#include <gtest/gtest.h>

#include "replay.hpp"

namespace tuq::sim {
namespace {

// d1 creates an entry; the push is applied (version 1) but its answer is
// lost, so the creation stays queued on base 0 and the password set next is
// folded into it. The next round pulls version 1 (d1's own creation), writes
// nothing because a change is queued, and the push on base 0 meets that same
// copy in a 409: d1's own copy, which it has itself replaced since, is filed
// as a conflict with itself. And while that conflict is open the entry is
// not listed at all: it was never synced, so it has no synced row, and
// filing the conflict took its queued change off the outbox; only the
// conflicts table holds it (the conflict list names it by its uuid). Honest
// seed 2, extended.
TEST(SyncSimulationFound, DISABLED_ALostPushAnswerIsNotAConflictWithItself) {
  const Outcome o = replay(
      "seed 2 honest extended\n"
      "server push_answer_lost 44 3\n"
      "d1 create 48 3\n"
      "d1 round 45 5\n"
      "d1 edit_password 32 5\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d1 pushes #0, then creates #1 and sets #0's password; the next push is
// applied (#1 at version 1, #0 at 2) but its answer is lost, so both stay
// queued on their old bases (0 and 1). The server then forges a deletion of
// #1 (its payload intact) and replays #0's first copy. Every device refuses
// the forged deletion, rightly, and d1's queued creation of #1 meets it in
// every 409: refused, the change is held back for the round, and nothing ever
// puts the forgery right. A device holding the synced copy pushes it over a
// forged deletion; d1 holds only its queued change, whose acceptance it never
// learned. No round comes to rest, #1 never reaches the other devices, and
// d1 keeps a change queued for good. Hostile seed 29, extended.
TEST(SyncSimulationFound, DISABLED_AForgedDeletionOverAChangeWhoseAnswerWasLostIsPutRight) {
  const Outcome o = replay(
      "seed 29 hostile extended\n"
      "d1 create 34 4\n"
      "d1 round 55 4\n"
      "d1 create 6 4\n"
      "d1 edit_password 46 5\n"
      "server push_answer_lost 62 4\n"
      "d1 kill 11 2\n"
      "server forge_delete 12 1\n"
      "server replay 2 4\n");
  EXPECT_TRUE(o.held) << o.report;
}

}  // namespace
}  // namespace tuq::sim
