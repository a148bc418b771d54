// A change the server took whose answer never came back, and another
// device's edit made on top of it since: the copy pulled holds the password
// the change set, which only a copy made from that change can hold. The
// change is settled and the newer copy taken, as if the answer had come;
// meeting it as a conflict would let "keep mine" put the older copy back
// over the newer one on every device. Where nothing in the copies shows
// that, the two still meet as a conflict, and keeping this device's side
// keeps the other's passwords in its history.

#include <gtest/gtest.h>

#include <set>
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
using testing::passwords_of;
using testing::stage;
using testing::text_of;
using testing::uuid_of;

const std::string kEntry = uuid_of(1);

// Keeps what a dropped copy holds of passwords the kept one lacks at the end
// of the kept one's list (its history); a copy sent again gets a trailing
// separator, so its bytes differ and its passwords do not.
PayloadHooks folding_hooks() {
  PayloadHooks hooks = testing::password_hooks();
  hooks.merge = [](const ResolutionSides& sides) -> Result<std::optional<Blob>, StoreError> {
    std::string kept = text_of(sides.kept.payload);
    if (sides.kept.deleted) return std::optional<Blob>();
    bool took = false;
    for (const SealedCopy& dropped : sides.dropped) {
      if (dropped.deleted) continue;
      for (const std::string& pw : passwords_of(dropped.payload)) {
        if (passwords_of(blob(kept)).count(pw)) continue;
        kept += "," + pw;
        took = true;
      }
    }
    if (!took && !sides.sent_again) return std::optional<Blob>();
    if (!took) kept += ",";
    return std::optional<Blob>(blob(kept));
  };
  return hooks;
}

struct Device {
  Store store = testing::open_memory_store();
  DirectSyncStore direct{store, folding_hooks()};

  Result<SyncSummary, SyncError> round(FakeSyncApi& api) { return SyncEngine(direct, api).sync(); }
};

// One server and two devices, A and B, fresh for each case.
struct Scene {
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

  // Both devices hold "E|pw-1"; A saves `change`, which the server takes
  // (version 2) without A hearing so.
  void accepted_unheard(const std::string& change) {
    stage(a.store, kEntry, "E|pw-1");
    settle(a);
    settle(b);
    stage(a.store, kEntry, change);
    api.lose_answers = 1;
    ASSERT_FALSE(a.round(api).ok());
    ASSERT_EQ(api.records().at(kEntry).version, 2);
  }

  // B takes the server's copy and saves `edit` over it (version 3).
  void edited_on_top(const std::string& edit) {
    settle(b);
    stage(b.store, kEntry, edit);
    settle(b);
    ASSERT_EQ(api.records().at(kEntry).version, 3);
  }
};

using SyncAcceptedChange = ::testing::Test;

// A sets pw-2; B, having taken it, renames the entry or sets pw-3 over it.
TEST_F(SyncAcceptedChange, AnEditMadeOnTopOfAnAcceptedChangeIsTakenNotMetAsAConflict) {
  for (const std::string edit : {"E renamed|pw-2,pw-1", "E|pw-3,pw-2,pw-1"}) {
    SCOPED_TRACE(edit);
    Scene w;
    auto& [api, a, b] = w;
    w.accepted_unheard("E|pw-2,pw-1");
    w.edited_on_top(edit);

    w.settle(a);
    EXPECT_FALSE(testing::conflict(a.store, kEntry));
    EXPECT_FALSE(testing::queued(a.store, kEntry));
    const auto held = testing::record(a.store, kEntry);
    ASSERT_TRUE(held);
    EXPECT_EQ(text_of(held->payload_blob), edit);
    EXPECT_EQ(held->version, 3);
    EXPECT_EQ(w.on_server(), edit);
    EXPECT_EQ(api.records().at(kEntry).version, 3);
  }
}

// B's copy lands between A's pull and A's push: the push meets it in a 409.
// The change is settled there as the server numbered it, and the next pull
// brings B's copy over it.
TEST_F(SyncAcceptedChange, AnEditOnTopMetInThePushesAnswerSettlesTheChange) {
  Scene w;
  auto& [api, a, b] = w;
  w.accepted_unheard("E|pw-2,pw-1");
  // What A's pull gets while the server still holds A's change.
  const auto before = api.pull(*a.store.sync_cursor(), 100);
  ASSERT_TRUE(before.ok());
  w.edited_on_top("E renamed|pw-2,pw-1");
  api.scripted_pull.push_back(*before);

  const auto met = a.round(api);
  ASSERT_TRUE(met.ok()) << met.error().display();
  EXPECT_EQ(met->conflicts, 0u);
  EXPECT_FALSE(testing::conflict(a.store, kEntry));
  EXPECT_FALSE(testing::queued(a.store, kEntry));
  w.settle(a);
  const auto held = testing::record(a.store, kEntry);
  ASSERT_TRUE(held);
  EXPECT_EQ(text_of(held->payload_blob), "E renamed|pw-2,pw-1");
  EXPECT_EQ(held->version, 3);
  EXPECT_EQ(w.on_server(), "E renamed|pw-2,pw-1");
}

// Copies that do not show B's was made from the change A queued: the two
// meet as a conflict, as any change queued here meets a copy not seen.
TEST_F(SyncAcceptedChange, ACopyNotShownMadeFromTheQueuedChangeIsStillAConflict) {
  struct Case {
    const char* what;
    bool answer_lost;
    const char* edited_again;  // saved on A over its queued change, if any
    const char* on_top;        // B's edit
  };
  const Case cases[] = {
      // The push never reached the server: B's rename was made from pw-1.
      {"never taken", false, nullptr, "E renamed|pw-1"},
      // A renamed its queued copy after the lost answer: B's copy holds
      // pw-2 but was made from the copy A replaced, not from A's rename.
      {"queued again", true, "E mine|pw-2,pw-1", "E theirs|pw-2,pw-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene w;
    auto& [api, a, b] = w;
    if (c.answer_lost) {
      w.accepted_unheard("E|pw-2,pw-1");
      if (c.edited_again) stage(a.store, kEntry, c.edited_again);
      w.edited_on_top(c.on_top);
    } else {
      stage(a.store, kEntry, "E|pw-1");
      w.settle(a);
      w.settle(b);
      stage(a.store, kEntry, "E|pw-2,pw-1");
      stage(b.store, kEntry, c.on_top);
      w.settle(b);
    }
    const std::string mine = c.edited_again ? c.edited_again : "E|pw-2,pw-1";

    (void)a.round(api);
    const auto filed = testing::conflict(a.store, kEntry);
    ASSERT_TRUE(filed);
    EXPECT_EQ(text_of(filed->local_payload), mine);
    EXPECT_EQ(text_of(filed->server_payload), c.on_top);
    EXPECT_EQ(w.on_server(), c.on_top);
  }
}

// A renames the entry, which the server takes unheard; B sets pw-3 over the
// rename. Nothing in the copies tells that B's was made from A's, so they
// meet as a conflict; keeping A's side puts A's copy back, with pw-3 kept in
// its history on both devices.
TEST_F(SyncAcceptedChange, KeepingMineOverACopyThatCannotBeToldKeepsItsPasswords) {
  Scene w;
  auto& [api, a, b] = w;
  w.accepted_unheard("E mine|pw-1");
  w.edited_on_top("E mine|pw-3,pw-1");

  (void)a.round(api);
  ASSERT_TRUE(testing::conflict(a.store, kEntry));
  ASSERT_TRUE(resolve_conflict(a.store, kEntry, true, folding_hooks().merge).ok());
  w.settle(a);
  w.settle(b);
  EXPECT_EQ(w.on_server().rfind("E mine|", 0), 0u) << w.on_server();
  for (Device* d : {&a, &b}) {
    const auto held = testing::record(d->store, kEntry);
    ASSERT_TRUE(held);
    EXPECT_EQ(passwords_of(held->payload_blob), (std::set<std::string>{"pw-1", "pw-3"}));
    EXPECT_FALSE(testing::queued(d->store, kEntry));
    EXPECT_FALSE(testing::conflict(d->store, kEntry));
  }
}

}  // namespace
}  // namespace tuq::store::sync
