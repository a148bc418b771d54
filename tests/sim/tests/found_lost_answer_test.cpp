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

}  // namespace
}  // namespace tuq::sim
