// Schedules the simulation found in which a device put a user's deletion
// back over a password saved later on another device, each cut down to the
// steps it still fails without (tuq-sync-sim --shrink) and kept as it was
// printed.

#include <gtest/gtest.h>

#include "replay.hpp"

namespace tuq::sim {
namespace {

// d1 deletes #0 and its deletion goes out (version 2); the server then
// replays the entry's first copy at version 1, and d0 saves a new payment
// password on it, which the server takes under version 2. d1 held its
// deletion at version 2, took d0's copy for an old one served again and put
// the deletion back on top: the new password was gone, and d2's queued
// password, kept over the deletion, brought the entry back without it.
// Hostile seed 3723.
TEST(SyncSimulationFound, ADeletionDoesNotGoBackOverAPasswordSavedOnAReplayedCopy) {
  const Outcome o = replay(
      "seed 3723 hostile\n"
      "d1 create 26 1\n"
      "d2 create 31 4\n"
      "d1 round 60 3\n"
      "d2 round 43 3\n"
      "d2 create 9 3\n"
      "d0 round 19 0\n"
      "d1 delete 16 4\n"
      "d2 create 28 5\n"
      "d2 edit_secret 1 3\n"
      "d2 edit_password 40 4\n"
      "d1 create 32 2\n"
      "d1 create 28 0\n"
      "d1 round 34 2\n"
      "d0 edit_password 25 0\n"
      "server replay 31 4\n"
      "d1 favorite 39 0\n"
      "d0 edit_secret 62 2\n");
  EXPECT_TRUE(o.held) << o.report;
}

// As above with d2's deletion of #1 and d1's new password, saved on the
// first copy before the server replayed it: the push lands under the
// version of the deletion. Hostile seed 3919.
TEST(SyncSimulationFound, ADeletionDoesNotGoBackOverAPasswordPushedOnAReplayedCopy) {
  const Outcome o = replay(
      "seed 3919 hostile\n"
      "d2 create 25 5\n"
      "d0 create 4 4\n"
      "d2 round 46 2\n"
      "d0 round 20 3\n"
      "d0 edit_title 28 3\n"
      "d2 delete 6 1\n"
      "d0 edit_title 31 1\n"
      "d2 round 30 2\n"
      "d1 round 47 0\n"
      "d2 delete 4 0\n"
      "d1 edit_password 3 5\n"
      "d2 round 8 2\n"
      "d0 round 16 5\n"
      "d0 edit_password 0 3\n"
      "server replay 37 1\n");
  EXPECT_TRUE(o.held) << o.report;
}

// The shortest of them: d1 deletes the entry while d0 changes its
// transaction password, the deletion goes out first, the server replays the
// first copy under version 1 and d0's change lands on it under version 2.
// Hostile seed 7583.
TEST(SyncSimulationFound, ADeletionDoesNotGoBackOverAConcurrentTransactionPassword) {
  const Outcome o = replay(
      "seed 7583 hostile\n"
      "d1 create 49 5\n"
      "d1 round 2 4\n"
      "d1 delete 37 5\n"
      "d0 round 19 3\n"
      "d0 edit_secret 16 0\n"
      "d2 round 47 4\n"
      "d1 round 34 3\n"
      "server replay 29 1\n"
      "d2 edit_secret 30 1\n");
  EXPECT_TRUE(o.held) << o.report;
}

// After a forged deletion and copies brought back over it, d2 deletes #0
// while it holds the copy with its own password under version 4; the server
// replays an older copy at version 3 and d0 saves a new password on it,
// taken under version 4 too. d2's pull took that copy for an old one (it
// lacks d2's password) and put the queued deletion on top: d0's password,
// saved after the deletion, was gone. Now the deletion meets it as a
// conflict. Hostile seed 3873.
TEST(SyncSimulationFound, AQueuedDeletionMeetsAPasswordItNeverSawAsAConflict) {
  const Outcome o = replay(
      "seed 3873 hostile\n"
      "d1 create 1 4\n"
      "d1 round 27 0\n"
      "d1 edit_secret 15 0\n"
      "d2 round 12 0\n"
      "server forge_delete 15 3\n"
      "d2 round 35 2\n"
      "d2 edit_password 37 3\n"
      "server replay 22 0\n"
      "d2 round 8 0\n"
      "d1 round 62 4\n"
      "d2 round 53 3\n"
      "d2 delete 38 2\n"
      "d0 delete 62 1\n"
      "server replay 18 4\n"
      "d0 round 63 2\n"
      "d0 edit_password 50 4\n");
  EXPECT_TRUE(o.held) << o.report;
}

// The other side of it: d2 saves a new password and deletes the entry
// before its round, so its deletion keeps the time of that save; the server
// replays the first copy, older than the one d2 deleted, and d2 puts its
// deletion back over it. A deletion that gave way to any copy but the very
// one it wiped took that copy here, and left d1, which had kept the
// server's deletion from a conflict, at a version the server no longer
// held. Hostile seed 743, found while mending the ones above.
TEST(SyncSimulationFound, ADeletionGoesBackOverACopyOlderThanTheOneItWiped) {
  const Outcome o = replay(
      "seed 743 hostile\n"
      "d2 create 5 3\n"
      "d2 round 24 4\n"
      "d1 round 60 3\n"
      "d2 edit_password 42 2\n"
      "d2 delete 60 3\n"
      "d1 edit_title 10 4\n"
      "d2 round 38 5\n"
      "d1 round 61 2\n"
      "server replay 0 4\n"
      "d1 round 4 0\n");
  EXPECT_TRUE(o.held) << o.report;
}

}  // namespace
}  // namespace tuq::sim
