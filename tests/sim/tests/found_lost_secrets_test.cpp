// Schedules the simulation found in which a device lost a secret the user
// saved, each cut down to the steps it still fails without (tuq-sync-sim
// --shrink) and kept as it was printed.

#include <gtest/gtest.h>

#include "replay.hpp"

namespace tuq::sim {
namespace {

// d0's push is answered 409 with an older copy: it puts its edit on top of
// it, and the server then answers with its current copy, the very one the
// edit was made from. That was filed as a conflict. While it was open the
// user saved a new password, the next round pushed it and the server took
// it; keeping this device's copy then queued the filed one over it, and the
// new password was gone. Hostile seed 726.
TEST(SyncSimulationFound, ASaveTakenByTheServerWhileAConflictIsOpenIsKept) {
  const Outcome o = replay(
      "seed 726 hostile\n"
      "d1 create 38 0\n"
      "d1 round 41 0\n"
      "d0 round 26 3\n"
      "d0 edit_title 17 1\n"
      "d0 round 23 3\n"
      "d0 online 61 0\n"
      "server push_409_older 2 2\n"
      "d0 edit_title 5 4\n"
      "d0 round 39 3\n"
      "d0 edit_password 57 0\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d1's new transaction password meets d0's favourite: a conflict. While it
// is open d1 saves another one. The server is restored from a backup older
// than the entry, d0 brings its copy back under version 1 and d1's save goes
// out on top of it: the server takes it under version 2, the very version
// the conflict filed. Keeping this device's copy took the synced record for
// the one filed with the conflict and queued the older transaction password
// over the newer. Hostile seed 2525.
TEST(SyncSimulationFound, ASaveTakenUnderTheFiledVersionByARestoredServerIsKept) {
  const Outcome o = replay(
      "seed 2525 hostile\n"
      "d0 create 32 2\n"
      "d1 create 49 2\n"
      "d1 round 11 4\n"
      "d0 round 59 4\n"
      "d0 favorite 63 5\n"
      "d2 round 4 5\n"
      "d0 round 0 1\n"
      "d1 edit_secret 7 3\n"
      "d1 round 61 0\n"
      "d1 edit_secret 9 3\n"
      "server restore 21 4\n"
      "d1 resolve 4 1\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d1 changes a login's TOTP seed twice while the server replays old copies
// at lower versions; putting its change back on top keeps the first seed in
// the history. d0's new password, saved on the creation copy, then goes out
// on top of the creation copy the server replayed last, and the server
// numbers it as d1 holds its own. d1 took it for a copy made from its own,
// since it keeps every password and adds one, though it lacks d1's seeds:
// the history lost the first seed and the current one was gone. Hostile
// seed 7703.
TEST(SyncSimulationFound, ACopyLackingASecretHeldHereIsNotTakenForOneMadeFromIt) {
  const Outcome o = replay(
      "seed 7703 hostile\n"
      "d1 create 58 3\n"
      "d1 round 9 5\n"
      "d0 round 44 0\n"
      "d0 edit_password 50 5\n"
      "d1 edit_secret 51 5\n"
      "d1 round 6 0\n"
      "server replay 17 1\n"
      "d1 edit_secret 0 3\n"
      "server replay 19 1\n"
      "d1 round 33 4\n"
      "server replay 60 4\n");
  EXPECT_TRUE(o.held) << o.report;
}

// The server forges a deletion of d0's entry and replays old copies under
// other versions. d1 deletes the entry; d0 saves a new password and puts it
// back on top of the forged deletion, and the server numbers it as d1's
// synced record. d1 pulled it, took it as newer (it keeps every password and
// adds one), but its queued deletion went out on the very version the
// server had just given d0's copy: the new password was deleted everywhere,
// unseen. Hostile seed 3366.
TEST(SyncSimulationFound, AChangeQueuedHereNeverGoesOverARenumberedCopyUnseen) {
  const Outcome o = replay(
      "seed 3366 hostile\n"
      "d0 create 50 5\n"
      "d0 round 14 0\n"
      "server forge_delete 11 1\n"
      "server push_409_older 41 1\n"
      "d1 round 35 1\n"
      "d1 resolve 16 5\n"
      "server replay 16 5\n"
      "d1 round 7 2\n"
      "server push_409_older 52 1\n"
      "d1 delete 10 4\n"
      "d2 online 31 4\n"
      "d2 round 37 1\n"
      "server replay 25 1\n"
      "d0 edit_password 38 0\n"
      "d2 round 26 1\n");
  EXPECT_TRUE(o.held) << o.report;
}

// The server forges deletions of an entry whose TOTP seeds d2 changed while
// older copies were replayed, a seed kept in its history by putting its
// copy back on top. d0 puts its own copy back on top of a forged deletion of
// that copy, but took nothing over from it: a copy flagged deleted was taken
// for a wiped one. d2 then pulled d0's copy and its history lost the seed.
// Hostile seed 9898.
TEST(SyncSimulationFound, AForgedDeletionsSecretsAreKeptByTheCopyPutBackOverIt) {
  const Outcome o = replay(
      "seed 9898 hostile\n"
      "d2 create 8 3\n"
      "d2 create 54 1\n"
      "d2 round 7 3\n"
      "d0 create 50 0\n"
      "server forge_delete 0 5\n"
      "d2 round 17 2\n"
      "server replay 49 1\n"
      "server replay 47 1\n"
      "d2 create 40 5\n"
      "d2 edit_secret 36 0\n"
      "d0 round 57 4\n"
      "d2 round 6 0\n"
      "d0 edit_secret 9 0\n"
      "server forge_delete 34 0\n"
      "server forge_delete 50 0\n"
      "d2 round 43 2\n"
      "server replay 23 2\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d0 changes a login's TOTP seed; the server replays an old copy and is
// then restored from a backup, and the devices put their copies back on top
// of each other's: the seed ends up in the history d0 and d1 hold. d2
// settles a conflict on the entry and puts out, under a newer version, a
// copy that lacks it. d0 and d1 took it, since it dropped no password, and
// their history lost the seed. Hostile seed 4028.
TEST(SyncSimulationFound, ANewerCopyThatDropsAHistoryValueIsNotTaken) {
  const Outcome o = replay(
      "seed 4028 hostile\n"
      "d0 create 52 0\n"
      "d1 create 7 0\n"
      "d1 round 12 1\n"
      "d0 create 13 4\n"
      "d2 create 52 1\n"
      "d2 round 0 5\n"
      "d2 edit_password 8 5\n"
      "d2 round 39 3\n"
      "d0 round 5 1\n"
      "d2 edit_title 2 1\n"
      "d1 round 13 0\n"
      "server replay 9 3\n"
      "d1 round 46 4\n"
      "d2 round 20 5\n"
      "d2 delete 31 4\n"
      "d0 edit_secret 49 3\n"
      "server restore 0 5\n"
      "d2 favorite 28 5\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d2 saves a new password and syncs; the server replays the entry's first
// copy under the same version, and d2 puts its copy back on top of it. The
// push is answered 409 with d2's own copy under that very version, and d2
// took it for its earlier push having gone through: it rested for good
// while the server, and every other device, kept the first copy. Hostile
// seed 6408.
TEST(SyncSimulationFound, AClaimedCopyUnderTheBaseVersionDoesNotSettleAChange) {
  const Outcome o = replay(
      "seed 6408 hostile\n"
      "d2 create 31 4\n"
      "d2 round 58 3\n"
      "d2 edit_password 34 5\n"
      "d2 round 0 0\n"
      "server replay 53 0\n"
      "server push_409_older 49 1\n"
      "d2 round 54 5\n");
  EXPECT_TRUE(o.held) << o.report;
}

// d0 saves a payment entry's payment password and changes the entry to a
// game, which lists no such row: the value stays, held as a secret. The
// server forges a deletion and replays old copies; d0's copy goes out, and
// d1, keeping its own side of a conflict, puts a game copy with the older
// payment password over it. d0 took that copy for a newer one: the
// password check only looked at the rows the two copies' kinds list, so
// the payment password missing from it went unseen, and every device lost
// it. Hostile seed 13383.
TEST(SyncSimulationFound, ASecretLeftByAnEarlierKindCountsAgainstANewerCopy) {
  const Outcome o = replay(
      "seed 13383 hostile\n"
      "d0 create 32 4\n"
      "d0 round 42 5\n"
      "d1 round 58 2\n"
      "d1 change_kind 60 1\n"
      "d0 edit_secret 35 4\n"
      "server forge_delete 13 1\n"
      "d0 change_kind 28 2\n"
      "server replay 43 0\n"
      "d1 round 14 0\n"
      "server replay 26 4\n"
      "d1 change_kind 57 5\n");
  EXPECT_TRUE(o.held) << o.report;
}
// d0 meets d1's copy holding a new TOTP secret as a conflict, then deletes
// the entry while the conflict is open. Keeping d0's side keeps that
// deletion, which holds nothing of the server's copy; the simulation took
// d0's side for the live copy filed and asked for the TOTP secret, which d1
// had since replaced, to last. What "keeping this device's" keeps is the
// newest copy here, the queued deletion. Hostile seed 15452.
TEST(SyncSimulationFound, KeepingThisDevicesSideKeepsADeletionQueuedSinceTheConflict) {
  const Outcome o = replay(
      "seed 15452 hostile\n"
      "d2 create 45 3\n"
      "d2 round 52 1\n"
      "d1 round 7 5\n"
      "d1 edit_secret 60 1\n"
      "d0 round 20 0\n"
      "d2 change_kind 32 5\n"
      "d0 edit_title 30 0\n"
      "d1 round 60 1\n"
      "d0 round 36 1\n"
      "d1 edit_secret 60 1\n"
      "d0 delete 12 3\n"
      "server replay 24 3\n");
  EXPECT_TRUE(o.held) << o.report;
}

}  // namespace
}  // namespace tuq::sim
