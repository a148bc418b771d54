// Schedules the simulation found where a device ended a version behind the
// server, or at the server's version with another copy: a server copy older
// than one the device already held was filed or written as if it were the
// newest. Each is cut down to the steps it still fails without
// (tuq-sync-sim --shrink) and kept as it was printed.

#include <gtest/gtest.h>

#include "replay.hpp"

namespace tuq::sim {
namespace {

// d0's push is answered 409 with an old copy while its conflict already holds
// d2's newer copy as the server's side; the old copy became the server's
// side, "keep the server's" wrote it as synced and d0 stayed one version
// behind, with nothing left to pull. Hostile seed 700.
TEST(SyncSimulationFound, AnOlderCopyInAConflictAnswerNeverReplacesTheNewerServerSide) {
  const Outcome o = replay(
      "seed 700 hostile\n"
      "d0 create 36 5\n"
      "d0 round 25 2\n"
      "d0 edit_secret 40 2\n"
      "d0 round 7 1\n"
      "d0 edit_secret 32 0\n"
      "d0 round 57 0\n"
      "d0 edit_password 21 5\n"
      "d0 round 13 5\n"
      "d2 round 6 2\n"
      "d2 edit_title 39 0\n"
      "d0 change_kind 19 5\n"
      "server push_409_older 1 4\n"
      "d0 round 35 3\n"
      "d2 round 34 0\n"
      "d0 delete 15 5\n"
      "server push_409_older 43 5\n"
      "d0 round 2 5\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d2 pulls d1's deletion but cannot write it over its own queued title
// change; the push is then answered 409 with the copy d2 synced, though the
// server had written nothing since it served the deletion. Filed as the
// server's side, "keep the server's" wrote it back as synced and d2 never
// saw the deletion. Hostile seed 841.
TEST(SyncSimulationFound, AConflictAnswerBelowTheCopyJustPulledIsRefused) {
  const Outcome o = replay(
      "seed 841 hostile\n"
      "d0 create 0 3\n"
      "d0 create 8 4\n"
      "d1 create 46 1\n"
      "d1 create 37 2\n"
      "server forge_delete 49 5\n"
      "d0 edit_password 4 4\n"
      "d1 edit_title 38 0\n"
      "d0 round 41 4\n"
      "d1 round 16 1\n"
      "d1 delete 43 5\n"
      "d2 round 47 0\n"
      "d1 round 42 4\n"
      "d2 edit_title 11 3\n"
      "server push_409_older 27 0\n"
      "d0 round 43 2\n"
      "d2 round 45 3\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d2 deleted an entry; a replay serves its live first copy at the
// deletion's version, and d2 brings its deletion back on top. The push is
// answered 409 with d2's own deletion at that version, which was settled as
// the change taken, though the round had just pulled the live copy from a
// server that wrote nothing since: d2 held the deletion as synced while the
// server kept the live copy, at the same version, for good. Hostile seed
// 1254.
TEST(SyncSimulationFound, AConflictAnswerOtherThanTheCopyJustPulledIsNotTheChangeTaken) {
  const Outcome o = replay(
      "seed 1254 hostile\n"
      "d2 create 11 0\n"
      "d2 round 62 0\n"
      "d2 delete 8 0\n"
      "d2 round 15 0\n"
      "server push_409_older 21 2\n"
      "server replay 22 3\n"
      "d2 round 5 5\n"
      "server push_409_older 0 2\n"
      "d2 round 16 0\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d0 deleted an entry; a replay serves its live first copy at version 1,
// and d0 brings its deletion back on top. The push is answered 409 with
// d0's own deletion at version 2, above the version it was pushed on, so it
// was settled as the change taken, though the server had written nothing
// since it served the live copy. Hostile seed 4809.
TEST(SyncSimulationFound, AConflictAnswerTheServerCannotHoldSinceThePullIsRefused) {
  const Outcome o = replay(
      "seed 4809 hostile\n"
      "d0 create 18 3\n"
      "d0 round 8 2\n"
      "d0 delete 18 0\n"
      "d0 round 8 3\n"
      "server replay 5 4\n"
      "server push_409_older 44 5\n"
      "d0 round 29 4\n");
  EXPECT_TRUE(o.held) << o.report;
}

// Not a fault of its own but the edge of the one above: after a forged
// deletion and replays, the honest server holds d1's very deletion under a
// lower version than d1's change was pushed on. Its conflict answer carries
// that copy, which is the copy the round pulled: the change is settled as
// taken there, rather than held back round after round. Hostile seed 518.
TEST(SyncSimulationFound, TheChangeItselfUnderALowerVersionIsTakenWhenTheServerHoldsIt) {
  const Outcome o = replay(
      "seed 518 hostile\n"
      "d1 create 57 2\n"
      "d1 round 35 2\n"
      "d1 delete 63 1\n"
      "d1 round 28 4\n"
      "server replay 52 1\n"
      "server push_409_older 51 1\n"
      "server forge_delete 12 2\n"
      "d1 round 60 0\n"
      "server replay 49 4\n");
  EXPECT_TRUE(o.held) << o.report;
}

// The server replays old copies at versions 2 and 1, so d1's edit meets
// d0's newer copy under version 1 as a conflict; d1 deletes the entry while
// the conflict is open, and the liar answers the deletion's push with the
// copy d1 replaced by its edit, under version 1 too. Taken as the server's
// side, keeping the server's left d1 holding under version 1 another copy
// than the server holds there, with nothing left to pull. Hostile seed
// 19143.
TEST(SyncSimulationFound, KeepingALyingConflictCopyTheServerHoldsOtherwiseComesToRest) {
  const Outcome o = replay(
      "seed 19143 hostile\n"
      "d1 create 38 4\n"
      "d1 round 41 5\n"
      "d0 round 52 2\n"
      "d0 edit_password 24 5\n"
      "d0 round 19 1\n"
      "server push_409_older 25 5\n"
      "server replay 10 0\n"
      "d1 edit_secret 24 2\n"
      "server replay 27 4\n"
      "d1 round 31 1\n"
      "d1 delete 20 2\n"
      "d1 round 32 3\n");
  EXPECT_TRUE(o.held) << o.report;
}

}  // namespace
}  // namespace tuq::sim
