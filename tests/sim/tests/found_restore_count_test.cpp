// Schedules the simulation found around a server restored from a backup,
// each cut down to the steps it still fails without (tuq-sync-sim --shrink)
// and kept as it was printed.

#include <gtest/gtest.h>

#include "replay.hpp"

namespace tuq::sim {
namespace {

// The server is restored to its empty backup. d0, whose cursor is ahead,
// pulls from the start and brings both entries back, so the server numbers
// them 1 and 2 again. d2 had pulled only the first entry (cursor 1) and now
// sees sequence 2: it pulls "since 1", gets whichever entry came second and
// never the other one, round after round. Hostile seed 300.
TEST(SyncSimulationFound, ChangesARestoredServerNumbersAgainBelowACursorArePulled) {
  const Outcome o = replay(
      "seed 300 hostile\n"
      "d2 create 7 3\n"
      "d2 round 47 0\n"
      "d2 round 50 5\n"
      "d0 online 45 1\n"
      "server replay 40 2\n"
      "d1 create 43 3\n"
      "d1 round 19 0\n"
      "d0 round 12 0\n"
      "server restore 4 3\n");
  EXPECT_TRUE(o.held) << o.report;
}

// After the restore, d0's pull from the start meets a page whose cursor runs
// ahead of the server and stops there, before the end of the listing. Its
// next pull starts from the beginning again, but as the server's sequence is
// no longer below the stored cursor (0), that pull was not taken for the
// whole listing: d0's entry #6, lost on the server, was not brought back.
// d0's edit of it met a conflict without a server copy, and keeping the
// server's side deleted it. Hostile seed 6460.
TEST(SyncSimulationFound, APullFromTheBeginningAfterAnAheadCursorBringsBackWhatTheServerLost) {
  const Outcome o = replay(
      "seed 6460 hostile\n"
      "d1 create 15 5\n"
      "d1 round 51 3\n"
      "d1 create 46 1\n"
      "d1 create 49 5\n"
      "d2 create 50 4\n"
      "d1 round 29 4\n"
      "d2 create 11 3\n"
      "d2 create 29 0\n"
      "d0 create 29 4\n"
      "d2 round 42 0\n"
      "d0 round 2 1\n"
      "server cursor_ahead 51 5\n"
      "server restore 7 2\n"
      "d0 edit_password 20 3\n");
  EXPECT_TRUE(o.held) << o.report;
}

}  // namespace
}  // namespace tuq::sim
