// A copy this device held and gave up for another is older than what it
// holds, whatever version the server puts on it: versions repeat after a
// restore and a liar rewrites them, and neither the version nor the
// passwords in it can tell such a copy from a new one. Served again, it is
// brought back over (what only it holds folded into the copy kept), never
// taken, and never met as a conflict.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "password_lineage_device.hpp"
#include "sync_fake_api.hpp"
#include "sync_test_util.hpp"
#include "tuq/store/resolve.hpp"
#include "tuq/store/sync_base64.hpp"
#include "tuq/store/sync_engine.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::FakeSyncApi;
using testing::stage;
using testing::text_of;
using testing::uuid_of;

const std::string kEntry = uuid_of(1);

using Device = testing::PasswordLineageDevice;

class SyncReplacedCopy : public ::testing::Test {
 protected:
  FakeSyncApi api;
  Device a, b;

  void settle(Device& d) {
    for (int i = 0; i < 2; ++i) {
      const auto r = d.round(api);
      ASSERT_TRUE(r.ok()) << r.error().display();
    }
  }

  std::string on_server() {
    const auto payload = decode_base64(api.records().at(kEntry).payload);
    return payload.ok() ? text_of(*payload) : std::string("(does not decode)");
  }

  // The server serves `copy` again under the next version, as a liar
  // relabelling an old copy does.
  void relabel(const std::string& copy) { api.put(kEntry, "login", blob(copy)); }
};

// A renames the entry; the server then serves the copy from before the
// rename under a version above A's. Its passwords are A's own, so only the
// copy's identity tells it is the one A replaced: A's name goes back on top.
TEST_F(SyncReplacedCopy, ACopyThisDeviceReplacedIsBroughtBackOverUnderAnyVersion) {
  stage(a.store, kEntry, "E|pw-1");
  settle(a);
  stage(a.store, kEntry, "E renamed|pw-1");
  settle(a);
  relabel("E|pw-1");
  ASSERT_EQ(api.records().at(kEntry).version, 3);

  const auto r = a.round(api);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->brought_back, 1u);
  EXPECT_EQ(r->conflicts, 0u);
  EXPECT_EQ(on_server(), "E renamed|pw-1");
  EXPECT_EQ(api.records().at(kEntry).version, 4);
  const auto held = testing::record(a.store, kEntry);
  ASSERT_TRUE(held);
  EXPECT_EQ(text_of(held->payload_blob), "E renamed|pw-1");
  EXPECT_EQ(held->version, 4);
  EXPECT_FALSE(testing::queued(a.store, kEntry));
}

// A's creation is taken by the server but the answer is lost, and A sets a
// new password on the copy still queued. The next pull serves A's own
// creation back: it is the copy A replaced, so the queued change goes out on
// its version instead of meeting it as a conflict with itself.
TEST_F(SyncReplacedCopy, ADevicesOwnCopyWhoseAnswerWasLostIsNoConflict) {
  stage(a.store, kEntry, "E|pw-1");
  api.lose_answers = 1;
  ASSERT_FALSE(a.round(api).ok());
  ASSERT_EQ(api.records().at(kEntry).version, 1);
  stage(a.store, kEntry, "E|pw-2,pw-1");

  settle(a);
  EXPECT_FALSE(testing::conflict(a.store, kEntry));
  EXPECT_FALSE(testing::queued(a.store, kEntry));
  EXPECT_EQ(on_server(), "E|pw-2,pw-1");
  EXPECT_EQ(api.records().at(kEntry).version, 2);
}

// A sets pw-2 while B, which never pulled it, deletes the entry: B meets the
// conflict and the person keeps the deletion. A takes it. One pull then
// serves A's pw-2 copy again under a new version: both devices replaced it
// (A by taking the deletion, B by choosing it), so the deletion goes back on
// top and the entry stays deleted everywhere.
TEST_F(SyncReplacedCopy, ADeletionWinsOverTheCopiesItReplaced) {
  stage(a.store, kEntry, "E|pw-1");
  settle(a);
  settle(b);
  stage(a.store, kEntry, "E|pw-2,pw-1");
  settle(a);
  stage(b.store, kEntry, "E|", true);  // the copy it was made from, wiped
  ASSERT_TRUE(b.round(api).ok());
  ASSERT_TRUE(testing::conflict(b.store, kEntry));
  ASSERT_TRUE(resolve_conflict(b.store, kEntry, true).ok());
  settle(b);
  ASSERT_TRUE(api.records().at(kEntry).deleted);
  settle(a);
  ASSERT_TRUE(testing::record(a.store, kEntry)->deleted);

  relabel("E|pw-2,pw-1");
  settle(a);
  settle(b);
  settle(a);
  EXPECT_TRUE(api.records().at(kEntry).deleted) << on_server();
  for (Device* d : {&a, &b}) {
    const auto held = testing::record(d->store, kEntry);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->deleted);
    EXPECT_FALSE(testing::queued(d->store, kEntry));
    EXPECT_FALSE(testing::conflict(d->store, kEntry));
  }
}

// A sets pw-2 (version 2); the server is restored to version 1 and B, which
// never got pw-2, deletes the entry there, taken as version 2 again. A pulls
// a deletion it never saw, made from a copy older than its own: neither
// wins over the other unseen, so the person chooses.
TEST_F(SyncReplacedCopy, ADeletionNeverSeenOverALiveCopyIsAConflict) {
  const std::string backup = ::testing::TempDir() + "tuq-replaced-copy-backup";
  stage(a.store, kEntry, "E|pw-1");
  settle(a);
  settle(b);
  api.save(backup);
  stage(a.store, kEntry, "E|pw-2,pw-1");
  settle(a);
  ASSERT_TRUE(api.load(backup));
  stage(b.store, kEntry, "E|", true);  // the copy it was made from, wiped
  settle(b);
  ASSERT_TRUE(api.records().at(kEntry).deleted);
  ASSERT_EQ(api.records().at(kEntry).version, 2);

  (void)a.round(api);
  const auto filed = testing::conflict(a.store, kEntry);
  ASSERT_TRUE(filed);
  EXPECT_TRUE(filed->server_deleted);
  EXPECT_EQ(text_of(filed->local_payload), "E|pw-2,pw-1");
  EXPECT_FALSE(testing::queued(a.store, kEntry));
  EXPECT_TRUE(api.records().at(kEntry).deleted);
  std::remove(backup.c_str());
}

// The other side of the comparison: a copy this device never held is known
// to be old only by the passwords it lacks. With a conflict open, the copy
// the person chooses against is the filed server side, which the synced
// record does not show: B's copy from before pw-2, which A never got, served
// above it does not take its place (pw-2 would then be nowhere on A).
TEST_F(SyncReplacedCopy, ACopyNeverHeldThatDropsThePasswordOfTheFiledSideStaysOut) {
  stage(a.store, kEntry, "E|pw-1");
  settle(a);
  settle(b);
  stage(b.store, kEntry, "E b|pw-1");
  settle(b);
  stage(b.store, kEntry, "E b|pw-2,pw-1");
  settle(b);
  stage(a.store, kEntry, "E a|pw-1");
  (void)a.round(api);
  ASSERT_TRUE(testing::conflict(a.store, kEntry));
  ASSERT_EQ(text_of(testing::conflict(a.store, kEntry)->server_payload), "E b|pw-2,pw-1");

  relabel("E b|pw-1");
  (void)a.round(api);
  const auto filed = testing::conflict(a.store, kEntry);
  ASSERT_TRUE(filed);
  EXPECT_EQ(text_of(filed->server_payload), "E b|pw-2,pw-1");
}

// The same deletion never seen, over a live change queued here, reaches the
// device by a pull or in the answer refusing the change's push: both ask the
// one question and file it for the person, rather than the answer bringing
// the change back over the deletion unseen.
TEST(SyncUnseenDeletion, APullAndAConflictAnswerFileItAlike) {
  enum class Path { Pull, Answer };
  for (const Path path : {Path::Pull, Path::Answer}) {
    SCOPED_TRACE(path == Path::Pull ? "pulled" : "in a conflict answer");
    FakeSyncApi api;
    Device a;
    for (const char* copy : {"E|pw-1", "E|pw-2,pw-1"}) {
      stage(a.store, kEntry, copy);
      for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(a.round(api).ok());
    }
    ASSERT_EQ(testing::record(a.store, kEntry)->version, 2);
    stage(a.store, kEntry, "E|pw-3,pw-2,pw-1");
    // Made elsewhere from an older copy than A's, on a server restored to
    // it, and wiped: under A's own version.
    const RemoteRecord deletion{kEntry, "login", blob("E|"), 2, 0, true, {}};

    if (path == Path::Pull) {
      const auto intake = a.direct.apply_page({deletion}, 3, 0);
      ASSERT_TRUE(intake.ok()) << intake.error().display();
      EXPECT_EQ(intake->filed, std::vector<std::string>{kEntry});
      EXPECT_TRUE(intake->brought_back.empty());
    } else {
      const auto change = testing::queued(a.store, kEntry);
      ASSERT_TRUE(change);
      ConflictSides sides;
      sides.local_payload = change->payload_blob;
      sides.local_kind = change->kind;
      sides.server_payload = deletion.payload_blob;
      sides.server_kind = deletion.kind;
      sides.server_version = deletion.version;
      sides.server_deleted = true;
      sides.has_server_copy = true;
      const auto filing = a.direct.mark_conflict(kEntry, sides, change->local_hash);
      ASSERT_TRUE(filing.ok()) << filing.error().display();
      EXPECT_EQ(*filing, ConflictFiling::TookQueued);
    }
    const auto filed = testing::conflict(a.store, kEntry);
    ASSERT_TRUE(filed);
    EXPECT_TRUE(filed->server_deleted);
    EXPECT_EQ(filed->server_version, 2);
    EXPECT_EQ(text_of(filed->local_payload), "E|pw-3,pw-2,pw-1");
    EXPECT_FALSE(testing::queued(a.store, kEntry));
  }
}

// A conflict is filed between A's edit and a newer copy pulled under A's
// version; A then deletes the entry. A liar answers the deletion's push with
// the synced copy A replaced by its edit, under that same version: it is
// older than the copy filed, so the deletion meets the filed copy, and
// keeping the server's side takes that one.
TEST_F(SyncReplacedCopy, AnAnswerWithTheCopyReplacedHereLeavesTheFiledSide) {
  ASSERT_TRUE(a.store.apply_remote({kEntry, "login", blob("E|pw-1"), 1, 1, false, ""}).ok());
  stage(a.store, kEntry, "E renamed|pw-1");
  const RemoteRecord newer{kEntry, "login", blob("E|pw-2,pw-1"), 1, 2, false, {}};
  const auto pulled = a.direct.apply_page({newer}, 1, 0);
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();
  ASSERT_EQ(pulled->filed, std::vector<std::string>{kEntry});
  stage(a.store, kEntry, "E|", true);

  const auto deletion = testing::queued(a.store, kEntry);
  ASSERT_TRUE(deletion);
  ConflictSides sides;
  sides.local_payload = deletion->payload_blob;
  sides.local_kind = deletion->kind;
  sides.local_deleted = true;
  sides.server_payload = blob("E|pw-1");
  sides.server_kind = "login";
  sides.server_version = 1;
  sides.has_server_copy = true;
  const auto filing = a.direct.mark_conflict(kEntry, sides, deletion->local_hash);
  ASSERT_TRUE(filing.ok()) << filing.error().display();
  EXPECT_EQ(*filing, ConflictFiling::TookQueued);
  const auto filed = testing::conflict(a.store, kEntry);
  ASSERT_TRUE(filed);
  EXPECT_EQ(text_of(filed->server_payload), "E|pw-2,pw-1");
  EXPECT_TRUE(filed->local_deleted);

  ASSERT_TRUE(resolve_conflict(a.store, kEntry, false).ok());
  const auto held = testing::record(a.store, kEntry);
  ASSERT_TRUE(held);
  EXPECT_EQ(text_of(held->payload_blob), "E|pw-2,pw-1");
  EXPECT_EQ(held->version, 1);
  EXPECT_FALSE(testing::queued(a.store, kEntry));
}

// The record of what was replaced belongs to the account it came from.
TEST_F(SyncReplacedCopy, AnAccountResetForgetsTheCopiesReplaced) {
  Store& s = a.store;
  ASSERT_TRUE(s.note_replaced(kEntry, content_hash(blob("E|pw-1")), "kept").ok());
  ASSERT_TRUE(*s.replaced_here(kEntry, content_hash(blob("E|pw-1"))));
  EXPECT_FALSE(*s.replaced_here(uuid_of(2), content_hash(blob("E|pw-1"))));
  ASSERT_TRUE(s.reset_account_sync().ok());
  EXPECT_FALSE(*s.replaced_here(kEntry, content_hash(blob("E|pw-1"))));
}

}  // namespace
}  // namespace tuq::store::sync
