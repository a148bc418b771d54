// Schedules the simulation found where a copy this device had already
// replaced came back and was taken, or was met as a conflict, because its
// version said it was new. Each is cut down to the steps it still fails
// without (tuq-sync-sim --shrink) and kept as it was printed (the last two
// whole); those still disabled fail yet.

#include <gtest/gtest.h>

#include "replay.hpp"

namespace tuq::sim {
namespace {

// A replayed deletion: d0 has a change queued when a pull brings another
// device's copy, which it never writes; the copy is not folded in later, and
// the replay of a wiped deletion, which names no copy, passes as newer. A
// password was lost on every device. Hostile seed 61363.
TEST(SyncSimulationFound, AReplayedDeletionLosesNoPassword) {
  const Outcome o = replay(
      "seed 61363 hostile\n"
      "d2 create 6 0\n"
      "d1 create 17 3\n"
      "d1 round 30 2\n"
      "d2 round 0 2\n"
      "d1 create 7 2\n"
      "d0 round 46 1\n"
      "d2 create 13 5\n"
      "d2 create 3 0\n"
      "d1 change_kind 62 1\n"
      "d1 create 50 4\n"
      "d2 delete 45 2\n"
      "d2 round 34 0\n"
      "d0 edit_password 51 1\n"
      "d1 create 19 5\n"
      "d0 round 6 3\n"
      "d1 round 31 0\n"
      "d1 edit_password 36 4\n"
      "d2 round 20 3\n"
      "d2 edit_password 42 2\n"
      "d1 resolve 9 1\n"
      "d2 edit_password 39 4\n"
      "d1 round 19 1\n"
      "d0 delete 28 5\n"
      "d0 resolve 21 3\n"
      "d2 round 11 5\n"
      "server replay 51 5\n");
  EXPECT_TRUE(o.held) << o.report;
}

// A replayed forged deletion: d2 saves transaction passwords on #0 while
// d0, which never pulls them, deletes it; a replay then puts the server's
// forged deletion of the first copy back above d2's last save. d0 pushes
// its deletion over the forgery (it holds the copy the forgery names), and
// d2 took that wiped deletion for the newer by its version alone, so the
// last transaction password was lost on every device. Made from a copy
// saved before d2's, the deletion never saw that password: d2 meets it as a
// conflict. Hostile seed 100376.
TEST(SyncSimulationFound, AReplayedForgedDeletionLosesNoSecret) {
  const Outcome o = replay(
      "seed 100376 hostile\n"
      "d0 create 16 2\n"
      "d0 round 32 3\n"
      "d1 online 0 5\n"
      "d1 round 28 4\n"
      "d2 round 42 1\n"
      "server forge_delete 45 0\n"
      "d1 edit_title 62 3\n"
      "d2 round 4 2\n"
      "d2 edit_secret 30 0\n"
      "d0 round 56 5\n"
      "d2 round 13 2\n"
      "server push_409_older 35 2\n"
      "d0 delete 59 5\n"
      "d2 edit_secret 12 4\n"
      "d0 round 11 5\n"
      "d2 round 51 3\n"
      "server replay 25 0\n");
  EXPECT_TRUE(o.held) << o.report;
}

// The server is restored to nothing; d0's deletion, queued again as a new
// entry, meets a lying 409 carrying the copy it deleted under version 1 and
// goes out on top of that; the server, holding nothing, answers "without a
// copy". Filed as a conflict, "keep the server's" left the deletion synced
// with nothing queued: d0 rested with an entry the server never got.
// Hostile seed 100384.
TEST(SyncSimulationFound, AQueuedDeletionMetByALyingAnswerThenARestoreComesToRest) {
  const Outcome o = replay(
      "seed 100384 hostile\n"
      "d1 create 9 0\n"
      "d1 online 49 2\n"
      "d1 round 58 3\n"
      "server forge_delete 30 2\n"
      "d2 create 41 5\n"
      "d2 unlock 8 4\n"
      "d0 create 35 0\n"
      "d2 round 46 2\n"
      "d0 round 30 4\n"
      "d0 edit_password 32 0\n"
      "d0 online 9 3\n"
      "d0 delete 57 2\n"
      "d1 online 23 2\n"
      "d0 round 57 3\n"
      "server push_409_older 56 3\n"
      "server restore 35 1\n");
  EXPECT_TRUE(o.held) << o.report;
}

// Two devices settled the same two copies differently, one keeping the
// deletion over the live copy and the other the live copy over the deletion;
// each then saw the other's copy as one it had replaced and brought its own
// back, round after round. Hostile seed 310 (on the store before the
// replaced copies were kept, the entry came back after the person deleted
// it).
TEST(SyncSimulationFound, TwoDevicesThatReplacedEachOthersCopyComeToRest) {
  const Outcome o = replay(
      "seed 310 hostile\n"
      "d0 edit_password 41 2\n"
      "d0 edit_password 49 5\n"
      "d0 edit_title 8 1\n"
      "d2 create 49 5\n"
      "server replay 61 1\n"
      "d1 edit_password 60 4\n"
      "server push_409_older 26 1\n"
      "d1 round 63 2\n"
      "d2 round 4 0\n"
      "server forge_delete 10 1\n"
      "server push_409_older 8 4\n"
      "d1 round 31 0\n"
      "d2 edit_title 33 2\n"
      "server restore 21 0\n"
      "server cursor_ahead 13 1\n"
      "d2 change_kind 23 5\n"
      "d2 delete 24 4\n"
      "d2 round 56 2\n"
      "d0 edit_secret 16 1\n"
      "d1 create 1 5\n"
      "d1 edit_password 8 2\n"
      "d2 change_kind 25 3\n"
      "d2 round 19 5\n"
      "d2 change_kind 21 5\n"
      "d2 edit_password 45 1\n"
      "d1 create 12 1\n"
      "d0 edit_password 3 2\n"
      "d1 edit_password 38 4\n"
      "d2 edit_secret 6 3\n"
      "d2 edit_password 53 5\n"
      "d2 create 7 4\n"
      "d0 favorite 60 4\n"
      "d1 edit_password 18 5\n"
      "d1 edit_secret 8 4\n"
      "d2 edit_secret 41 2\n"
      "server restore 5 4\n"
      "d1 delete 32 5\n"
      "d0 delete 30 3\n"
      "d0 round 54 3\n"
      "d1 round 13 1\n"
      "d0 round 19 3\n"
      "d2 resolve 40 1\n"
      "d1 resolve 37 3\n"
      "d1 edit_password 38 2\n"
      "d0 online 2 3\n"
      "server replay 60 5\n"
      "d1 change_kind 2 0\n"
      "d0 round 52 4\n"
      "d1 round 6 5\n"
      "d0 change_kind 15 1\n"
      "server replay 27 5\n"
      "d1 round 2 4\n"
      "d0 resolve 9 3\n"
      "d2 delete 11 3\n"
      "d1 round 18 3\n"
      "d0 round 4 0\n"
      "d0 edit_title 29 0\n"
      "d1 round 16 0\n"
      "d1 resolve 23 0\n"
      "server push_409_older 4 0\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d2 deletes #0 while d1 saves pw-N on it and d0 a transaction password;
// replays of its versions 1 and 2 follow, the second putting d2's deletion
// above the copy d1 brought back. That deletion was made from a copy saved
// before pw-N: taken for the newer, it would drop pw-N on d1 unseen, and
// d0 keeping its own side of the conflict would then leave no copy with it.
// Hostile seed 326.
TEST(SyncSimulationFound, KeepingThisDevicesSideAfterReplaysLosesNoPassword) {
  const Outcome o = replay(
      "seed 326 hostile\n"
      "d1 create 20 5\n"
      "d1 create 9 1\n"
      "d2 offline 8 2\n"
      "d0 edit_title 43 4\n"
      "d1 round 53 5\n"
      "d2 delete 56 2\n"
      "d1 edit_title 56 3\n"
      "d1 change_kind 7 5\n"
      "d2 online 31 0\n"
      "d0 resolve 27 4\n"
      "d0 edit_password 0 5\n"
      "d2 change_kind 0 1\n"
      "d1 resolve 8 0\n"
      "d2 create 36 5\n"
      "server forge_delete 13 3\n"
      "d0 create 4 5\n"
      "server replay 24 2\n"
      "d1 create 29 0\n"
      "d2 create 39 5\n"
      "d1 create 63 3\n"
      "d2 edit_password 49 3\n"
      "d0 create 49 4\n"
      "d0 create 28 2\n"
      "d2 round 60 5\n"
      "d0 round 11 1\n"
      "d1 edit_password 7 4\n"
      "d0 round 31 3\n"
      "d0 edit_password 2 2\n"
      "server replay 12 1\n"
      "d0 round 53 3\n"
      "d0 round 34 1\n"
      "d1 delete 1 2\n"
      "d1 edit_password 1 4\n"
      "server replay 21 3\n"
      "server push_409_older 43 3\n"
      "server push_409_older 46 4\n"
      "d0 round 28 4\n"
      "d2 create 62 5\n"
      "d2 delete 60 2\n"
      "d1 unlock 16 4\n"
      "server replay 1 5\n"
      "d0 create 24 2\n"
      "d1 edit_password 36 5\n"
      "d0 edit_secret 8 3\n"
      "d1 edit_title 35 4\n"
      "d1 unlock 21 3\n"
      "d2 round 34 0\n"
      "d0 edit_password 24 4\n"
      "server replay 59 5\n"
      "d1 delete 2 0\n"
      "d2 edit_password 49 0\n"
      "d0 edit_secret 7 4\n"
      "d1 edit_password 27 5\n"
      "d1 round 43 1\n"
      "server replay 13 5\n"
      "d1 edit_password 1 3\n"
      "d2 change_kind 21 2\n"
      "d1 favorite 39 5\n"
      "d0 online 41 5\n"
      "d0 unlock 19 1\n");
  EXPECT_TRUE(o.held) << o.report;
}

}  // namespace
}  // namespace tuq::sim
