// Schedules the simulation found around a server restored from a backup,
// each cut down to the steps it still fails without (tuq-sync-sim --shrink)
// and kept as it was printed.

#include <gtest/gtest.h>

#include "replay.hpp"

namespace tuq::sim {
namespace {

// d1 has pushed its entries but never pulled: its cursor is 0, and no
// sequence is below that. The server is restored to an empty backup and d1
// rounds first: it saw nothing behind, brought back only what the forged
// deletion had shown it, and the entry d2 created last never reached the
// server nor the other devices. d1 now measures the server against the
// sequence its own pushes took it to. Hostile seed 1163.
TEST(SyncSimulationFound, ARestoreIsNoticedByADeviceThatOnlyEverPushed) {
  const Outcome o = replay(
      "seed 1163 hostile\n"
      "d0 create 23 2\n"
      "d1 create 0 4\n"
      "d1 round 33 3\n"
      "d2 create 61 0\n"
      "d1 create 23 5\n"
      "d2 round 59 4\n"
      "d0 round 17 1\n"
      "d2 edit_password 39 2\n"
      "server forge_delete 56 0\n"
      "d2 create 38 5\n"
      "d2 round 57 5\n"
      "server restore 45 0\n"
      "d2 change_kind 59 2");
  EXPECT_EQ(o.restores, 1);
  EXPECT_TRUE(o.held) << o.report;
}

// The backup is empty and d2's cursor is 4. d0 notices the restore first and
// brings back four entries, two of them deleted ones d2 never held: the
// server is at 4 again with them renumbered below d2's cursor, and nothing on
// the wire tells d2. Such a restore no device could notice is not tried: the
// devices round up lowest mark first, and a backup is taken only when it
// stays below each one's mark after what the others before it can push.
// Hostile seed 487.
TEST(SyncSimulationFound, ARestoreTheBringingBackWouldHideIsNotTried) {
  const Outcome o = replay(
      "seed 487 hostile\n"
      "d1 create 19 0\n"
      "d0 create 32 1\n"
      "d1 round 18 0\n"
      "d0 create 26 2\n"
      "d2 create 61 0\n"
      "d2 round 1 2\n"
      "d2 edit_password 3 5\n"
      "d2 round 33 3\n"
      "d2 edit_password 24 3\n"
      "d2 round 49 3\n"
      "d0 delete 41 3\n"
      "d2 round 40 5\n"
      "d0 delete 14 1\n"
      "d0 round 12 0\n"
      "d1 round 52 2\n"
      "server restore 32 1\n");
  EXPECT_EQ(o.restores, 0);
  EXPECT_TRUE(o.held) << o.report;
}

}  // namespace
}  // namespace tuq::sim
