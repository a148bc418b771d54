// Schedules the simulation found in which a server restored to before an
// entry reached it answered a push of that entry with no copy at all. Each is
// cut down to the steps it still fails without (tuq-sync-sim --shrink) and
// kept as it was printed.

#include <gtest/gtest.h>

#include "replay.hpp"

namespace tuq::sim {
namespace {

// After the restore d2 sent back its deletion of #0 on the version a lying
// conflict answer named, which the server no longer had, and met a conflict
// without a server copy. d1 then put the entry back on the server as the very
// deletion d2's row showed; d2 pulled it as a copy it held and left the
// conflict's server side at "no copy". Keeping the server's side wrote a
// deletion under version 0: d2's cursor was past the server's copy, so it
// never came again. Hostile seed 4511.
TEST(SyncSimulationFound, AConflictWithoutACopyMeetsTheCopyTheServerGetsBack) {
  const Outcome o = replay(
      "seed 4511 hostile\n"
      "d2 create 16 4\n"
      "d2 round 12 3\n"
      "d0 round 47 4\n"
      "d2 delete 53 3\n"
      "d2 round 38 4\n"
      "server replay 46 0\n"
      "d2 round 56 2\n"
      "server push_409_older 5 0\n"
      "server push_409_older 47 3\n"
      "server push_409_older 56 4\n"
      "d0 unlock 46 4\n"
      "d1 round 62 1\n"
      "d1 delete 30 1\n"
      "server push_409_older 13 4\n"
      "server restore 58 5\n"
      "d2 round 35 3\n");
  EXPECT_TRUE(o.held) << o.report;
}

// The same with a live copy: after the restore d2 sent back the copy of #0 it
// held, on the version a lying conflict answer named, and met a conflict
// without a server copy; d0 then pushed that very copy as a new entry, and
// keeping the server's side deleted the entry on d2 under version 0 while the
// server held it live. Hostile seed 6591.
TEST(SyncSimulationFound, KeepingTheServersSideAfterALostEntryCameBackHoldsIt) {
  const Outcome o = replay(
      "seed 6591 hostile\n"
      "d0 create 29 1\n"
      "d0 round 58 1\n"
      "d1 round 5 4\n"
      "d0 edit_title 26 4\n"
      "d0 round 21 4\n"
      "d2 create 18 0\n"
      "d2 round 34 1\n"
      "d1 edit_title 19 0\n"
      "d1 round 28 5\n"
      "server push_409_older 63 5\n"
      "d0 round 58 5\n"
      "d0 edit_password 37 5\n"
      "server replay 28 0\n"
      "server push_409_older 8 0\n"
      "server forge_delete 57 5\n"
      "server push_409_older 15 2\n"
      "d1 round 2 5\n"
      "d2 round 5 1\n"
      "d0 round 56 4\n"
      "server restore 8 3\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d1 held only a deletion of #0 and had it queued again, on a version a lying
// conflict answer named, when the server was restored to before the entry.
// With no live entry held, its pull from the beginning was taken for a first
// pull, and the listing that lacked #0 brought nothing back: the deletion met
// a conflict without a server copy on every device, and keeping the server's
// side left #0 on no server at all. Hostile seed 4511, in full.
TEST(SyncSimulationFound, AQueuedDeletionOfALostEntryGoesInAsANewOne) {
  const Outcome o = replay(
      "seed 4511 hostile\n"
      "d2 create 16 4\n"
      "d2 round 12 3\n"
      "d0 round 47 4\n"
      "d2 delete 53 3\n"
      "d0 edit_title 35 5\n"
      "d2 round 38 4\n"
      "server replay 46 0\n"
      "d2 round 56 2\n"
      "server push_409_older 5 0\n"
      "server push_409_older 47 3\n"
      "server push_409_older 56 4\n"
      "d0 unlock 46 4\n"
      "d1 round 62 1\n"
      "d1 delete 30 1\n"
      "server push_409_older 13 4\n"
      "server restore 58 5\n"
      "d2 round 35 3\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d2 saves a password on #0 while the server forges its deletion, replays
// old copies and answers d2's push with a conflict holding a copy under
// version 2; then it is restored to an empty backup. The whole listing d2
// pulled named no #0, but the open conflict kept its version 2: keeping
// d2's side pushed on it, the server answered "without a copy", and keeping
// the server's side of that left a deletion here that no server or other
// device ever got. Hostile seed 13515.
TEST(SyncSimulationFound, AConflictOpenWhenTheServerLostTheEntryGoesInAgain) {
  const Outcome o = replay(
      "seed 13515 hostile\n"
      "d2 create 29 1\n"
      "d2 round 60 4\n"
      "d1 create 8 4\n"
      "d2 edit_password 50 5\n"
      "d0 unlock 33 0\n"
      "d1 online 35 3\n"
      "d0 online 7 1\n"
      "server forge_delete 29 3\n"
      "server replay 23 0\n"
      "server replay 28 1\n"
      "d0 create 62 0\n"
      "server push_409_older 23 1\n"
      "d1 round 54 2\n"
      "d0 round 55 0\n"
      "server restore 32 0\n");
  EXPECT_TRUE(o.held) << o.report;
}

}  // namespace
}  // namespace tuq::sim
