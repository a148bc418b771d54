// Schedules the simulation found in which the devices never came to rest: a
// conflict settled one way was filed again by the next round, each time.
// Each is cut down to the steps it still fails without (tuq-sync-sim
// --shrink) and kept as it was printed.

#include <gtest/gtest.h>

#include "replay.hpp"

namespace tuq::sim {
namespace {

// d1 holds its own copy of #0 under version 4. The server replays that copy
// under version 2, d2 saves a new password on it and the server holds that
// under version 3. d1 has changed the entry's kind meanwhile: its next pull
// meets d2's copy, below its version but made from its copy, as a conflict.
// Keeping the server's side took d1's synced record, under the higher
// version, for a newer copy pulled since and pushed it on version 4; the
// server, at 3, answered with the same conflict, round after round. Hostile
// seed 2068.
TEST(SyncSimulationFound, KeepingTheServersCopyUnderALowerVersionComesToRest) {
  const Outcome o = replay(
      "seed 2068 hostile\n"
      "d1 create 6 2\n"
      "d1 create 35 3\n"
      "d1 create 8 4\n"
      "d0 online 26 4\n"
      "d1 round 7 2\n"
      "d1 create 40 2\n"
      "d1 edit_secret 32 3\n"
      "d1 round 45 5\n"
      "server replay 26 5\n"
      "d1 round 60 4\n"
      "d2 create 47 0\n"
      "d1 edit_password 62 0\n"
      "server replay 28 1\n"
      "server replay 55 5\n"
      "d2 round 4 4\n"
      "d0 round 50 5\n"
      "server forge_delete 21 2\n"
      "d1 create 1 3\n"
      "d0 edit_password 31 5\n"
      "d0 edit_secret 34 3\n"
      "d2 edit_password 30 2\n"
      "d0 round 15 1\n"
      "d1 delete 34 2\n"
      "d0 create 8 4\n"
      "d2 favorite 11 2\n"
      "d1 change_kind 44 1\n"
      "d0 edit_title 27 0\n"
      "d2 edit_password 44 0\n"
      "d2 edit_secret 28 1\n"
      "d1 edit_password 59 5\n"
      "d2 round 43 3\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d0 puts #0 back over a forged deletion (version 4) and saves a payment
// password; its push meets d1's copy (version 5) as a conflict. The server
// is restored from a backup and d1 brings its copy back under version 2.
// Settling, d0 keeps its side and then meets d1's copy, made from its own,
// as a conflict while its row stays under version 4: keeping the server's
// side pushed the row on version 4 and the server answered with the same
// conflict again, so d0 kept a change queued for good and its payment
// password never reached the other devices. Hostile seed 1398.
TEST(SyncSimulationFound, AConflictAfterARestoreSettledWithTheServersCopyComesToRest) {
  const Outcome o = replay(
      "seed 1398 hostile\n"
      "d0 create 1 1\n"
      "d0 round 19 2\n"
      "d2 round 0 5\n"
      "d2 favorite 34 3\n"
      "d0 edit_password 36 1\n"
      "d1 round 22 1\n"
      "d1 edit_password 47 0\n"
      "d1 round 33 0\n"
      "d2 round 9 1\n"
      "server replay 30 1\n"
      "d0 round 14 2\n"
      "server forge_delete 17 3\n"
      "d0 round 53 3\n"
      "d2 edit_password 41 2\n"
      "d1 round 59 5\n"
      "d1 edit_password 35 2\n"
      "d0 edit_secret 49 5\n"
      "d2 resolve 56 1\n"
      "d0 round 44 2\n"
      "d2 round 44 1\n"
      "server restore 11 2\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d0 deletes #1 (version 2) while d1 saves a password on it: d1 files the
// conflict and saves a transaction password while it is open. The server is
// restored to an empty backup; d0 brings its deletion back under version 1
// and d1's save goes out on version 1 and is taken under version 2, the
// filed deletion's number. Settling, d1 keeps the server's side: the
// deletion was written under version 2 beside the server's copy of d1's
// save, and the two never came to rest. Hostile seed 9075.
TEST(SyncSimulationFound, KeepingTheServersDeletionOverASaveTakenUnderItsVersionComesToRest) {
  const Outcome o = replay(
      "seed 9075 hostile\n"
      "d1 create 37 1\n"
      "d1 round 16 5\n"
      "d2 round 17 5\n"
      "d2 edit_password 39 4\n"
      "d2 round 17 3\n"
      "d1 create 18 2\n"
      "d1 round 29 2\n"
      "d0 round 62 4\n"
      "d1 edit_password 55 3\n"
      "d0 delete 11 2\n"
      "d0 round 52 5\n"
      "d1 round 59 3\n"
      "d2 online 55 4\n"
      "d0 round 14 4\n"
      "d1 round 43 3\n"
      "d1 edit_secret 53 3\n"
      "server restore 54 5\n"
      "d1 round 22 0\n");
  EXPECT_TRUE(o.held) << o.report;
}

}  // namespace
}  // namespace tuq::sim
