// Schedules the simulation found once the server could be restored from a
// backup whose records it numbers again after the highest number it ever
// issued, so that no device's sequence shows the restore; each cut down to
// the steps it still fails without (tuq-sync-sim --shrink) and kept as it was
// printed.

#include <gtest/gtest.h>

#include "replay.hpp"

namespace tuq::sim {
namespace {

// d2 creates #1; d1 sets its password (version 2) and d0 takes that. The
// server is restored to a backup holding #1 at version 1, numbered again
// above every cursor. d2, which never got version 2, deletes #1 on base 1;
// its round pulls the renumbered copies and pushes the deletion, which the
// restored server takes as version 2. d0 then pulls a deletion at the
// version it holds its own copy at, one that never saw the password d1 set:
// it brings its copy back over the deletion (counted in brought_back) and the
// entry is live again on every device, though the person deleted it last
// and chose nothing since. A deletion wins over the copies it replaced; over
// a copy it never saw it is a conflict for the person, not a bring-back that
// undoes it. Hostile seed 16, extended.
TEST(SyncSimulationFound, ABringBackDoesNotUndoADeletionItNeverSaw) {
  const Outcome o = replay(
      "seed 16 hostile extended\n"
      "d1 create 19 4\n"
      "d2 create 6 0\n"
      "d0 create 47 4\n"
      "d0 create 12 2\n"
      "d0 round 44 0\n"
      "d2 round 42 1\n"
      "d1 round 63 3\n"
      "d1 create 51 1\n"
      "d2 create 22 1\n"
      "d2 round 46 3\n"
      "d1 edit_password 56 4\n"
      "d1 round 18 0\n"
      "d0 round 48 5\n"
      "server restore_unseen 28 1\n"
      "d2 delete 6 5\n"
      "d2 round 19 2\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d1 creates #0 and d0 takes it (version 1). The server is restored to its
// empty first backup. d0 deletes #0; its push meets a 409 without a server
// copy and the person keeps this device's deletion. d1, holding #0 as
// synced, brings it back (the server lacks it); d0 puts its deletion on top
// of that copy, version 2. d1 then pulls that deletion, which replaced the
// very copy d1 holds, and still brings its copy back over it (brought_back
// 1): the deletion is not taken as newer than the copy it replaced (the
// rules weigh it by versions and device clocks, not by what it replaced). #0 is live again on every
// device though the person deleted it twice over. Hostile seed 307, extended.
TEST(SyncSimulationFound, ADeletionWinsOverTheCopyItReplacedAfterARestore) {
  const Outcome o = replay(
      "seed 307 hostile extended\n"
      "d1 create 56 4\n"
      "d1 round 17 4\n"
      "d1 round 40 4\n"
      "d0 round 1 0\n"
      "server restore_unseen 46 4\n"
      "d1 create 44 1\n"
      "d0 delete 20 0\n");
  EXPECT_TRUE(o.held) << o.report;
}

}  // namespace
}  // namespace tuq::sim
