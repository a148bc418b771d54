// Schedules the simulation found once the server could lose the answer of a
// push it applied, each cut down to the steps it still fails without
// (tuq-sync-sim --shrink) and kept as it was printed. One more, written by
// hand, is another device's edit made on top of a change whose answer was
// lost.

#include <gtest/gtest.h>

#include <string>

#include "replay.hpp"

namespace tuq::sim {
namespace {

// d1 creates an entry; the push is applied (version 1) but its answer is
// lost, so the creation stays queued on base 0 and the password set next is
// folded into it. The next round pulls version 1 (d1's own creation), writes
// nothing because a change is queued, and the push on base 0 meets that same
// copy in a 409: d1's own copy, which it has itself replaced since, is filed
// as a conflict with itself (and, never synced, the entry then had no row
// the list could show it by while that conflict was open). Honest seed 2,
// extended.
TEST(SyncSimulationFound, ALostPushAnswerIsNotAConflictWithItself) {
  const Outcome o = replay(
      "seed 2 honest extended\n"
      "server push_answer_lost 44 3\n"
      "d1 create 48 3\n"
      "d1 round 45 5\n"
      "d1 edit_password 32 5\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d1 creates #0 and a round pushes it: the server applies it (version 1) but
// the answer is lost, so the creation stays queued on base 0 (and the device
// is killed and started again after that round). The server then forges a
// deletion of #0, its payload intact. Every device refuses the forged
// deletion, rightly; a device holding the synced copy would push it over
// the forgery, but d1 holds only its queued change, whose acceptance it
// never learned, and took the forgery for one of a copy it never had: its
// creation met the forgery in every 409, no round came to rest and #0 never
// reached the other devices. The queued change's bytes are the very copy d1
// pushed, so the forgery names a copy d1 holds, and d1 puts it right.
// Hostile seed 78, extended (hostile seed 29 is the same fault behind a
// replay).
TEST(SyncSimulationFound, AForgedDeletionOverAChangeWhoseAnswerWasLostIsPutRight) {
  const Outcome o = replay(
      "seed 78 hostile extended\n"
      "server push_answer_lost 42 5\n"
      "d1 create 54 1\n"
      "d1 kill 63 5\n"
      "server forge_delete 18 3\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d0 sets a new password; the server applies the push (version 2) but the
// answer is lost, so the change stays queued on base 1. d1 takes version 2
// and renames the entry over it (version 3). d0's next pull serves d1's
// copy, which holds the password only d0's change set: it was made on top
// of that change, so d0 takes it. Met as a conflict instead, the person
// keeping d0's side put the older copy back over d1's rename on every
// device. Written by hand in the replay format: the end check cannot see a
// rename undone by a choice, so the test asks that no round met a conflict.
TEST(SyncSimulationFound, AnEditOnTopOfAChangeWhoseAnswerWasLostIsTaken) {
  const Outcome o = replay(
      "seed 1 honest extended\n"
      "d0 create 0 0\n"
      "d0 round 0 0\n"
      "d1 round 0 0\n"
      "d0 edit_password 0 0\n"
      "server push_answer_lost 0 0\n"
      "d0 round 0 0\n"
      "d1 round 0 0\n"
      "d1 edit_title 0 0\n"
      "d1 round 0 0\n"
      "d0 round 0 0\n");
  EXPECT_TRUE(o.held) << o.report;
  // Every round's answer counts its conflicts in the log.
  ASSERT_NE(o.log.find("\"conflicts\":0"), std::string::npos) << o.log;
  EXPECT_EQ(o.log.find("\"conflicts\":1"), std::string::npos) << o.log;
}

// d1 creates #0; the server takes it but the answer is lost, so the
// creation stays queued on base 0. d0 pulls it and changes its kind; d1's
// push on base 0 then meets d0's copy in a 409 and is filed as a conflict.
// Filing took the creation off the queue and d1 had no synced row of it, so
// until the person chose, #0 was listed nowhere on d1. Hostile seed 9,
// extended.
TEST(SyncSimulationFound, ACreationWhoseAnswerWasLostStaysListedWhileInConflict) {
  const Outcome o = replay(
      "seed 9 hostile extended\n"
      "server push_answer_lost 43 1\n"
      "d1 create 23 4\n"
      "d1 round 63 4\n"
      "d0 round 29 0\n"
      "d0 change_kind 53 2\n");
  EXPECT_TRUE(o.held) << o.report;
}

}  // namespace
}  // namespace tuq::sim
