// A server restored from a backup that no device's sequence shows: the
// device that noticed it gives its newer copies back, and the server numbers
// them again, up to or past the marks another device keeps. That other
// device still holds a change queued on a version the server now gives to a
// copy it never saw. What it can see is a server that counts more live
// entries than its changes could explain, or a number it already saw issued
// given to another copy; either makes it pull from the beginning before the
// change goes out, so that the change meets that copy as a conflict instead
// of going over it.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "sync_fake_api.hpp"
#include "sync_test_util.hpp"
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

// The payloads stand for "title|password,old password,...".
std::set<std::string> passwords_of(const Blob& payload) {
  const std::string text = text_of(payload);
  std::set<std::string> out;
  std::istringstream list(text.substr(text.find('|') + 1));
  for (std::string pw; std::getline(list, pw, ',');)
    if (!pw.empty()) out.insert(pw);
  return out;
}

PayloadHooks password_hooks() {
  PayloadHooks hooks;
  hooks.lineage = [](std::string_view, const SealedCopy& held, const SealedCopy& server) {
    if (held.deleted || server.deleted) return PasswordLineage::Keeps;
    const auto mine = passwords_of(held.payload);
    const auto theirs = passwords_of(server.payload);
    for (const std::string& pw : mine)
      if (!theirs.count(pw)) return PasswordLineage::Drops;
    return theirs.size() > mine.size() ? PasswordLineage::Adds : PasswordLineage::Keeps;
  };
  return hooks;
}

struct Device {
  Store store = testing::open_memory_store();
  DirectSyncStore direct{store, password_hooks()};

  Result<SyncSummary, SyncError> round(FakeSyncApi& api) { return SyncEngine(direct, api).sync(); }
};

class SyncUnseenRestore : public ::testing::Test {
 protected:
  FakeSyncApi api;
  Device a, b;
  std::string backup = ::testing::TempDir() + "tuq-unseen-restore-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();

  void TearDown() override { std::remove(backup.c_str()); }

  void settle(Device& d) {
    for (int i = 0; i < 2; ++i) {
      const auto r = d.round(api);
      ASSERT_TRUE(r.ok()) << r.error().display();
    }
  }

  // The entry on the server still holds the password A set, and B's
  // deletion, made from a copy without it, waits for the person.
  void expect_password_kept() {
    ASSERT_EQ(api.records().count(kEntry), 1u);
    const ServerRecord& on_server = api.records().at(kEntry);
    EXPECT_FALSE(on_server.deleted);
    const auto payload = decode_base64(on_server.payload);
    ASSERT_TRUE(payload.ok());
    EXPECT_TRUE(passwords_of(*payload).count("pw-2")) << text_of(*payload);
    const auto filed = testing::conflict(b.store, kEntry);
    ASSERT_TRUE(filed);
    EXPECT_TRUE(passwords_of(filed->server_payload).count("pw-2"));
    EXPECT_FALSE(testing::queued(b.store, kEntry));
  }
};

// B's cursor equals the sequence of the restored server once A has given
// its copies back: it pulls nothing. But the server counts an entry A made
// since that B never got, and B's queued deletion could only explain one
// fewer: B pulls from the beginning before it pushes.
TEST_F(SyncUnseenRestore, ACountTheQueuedChangesCannotExplainPullsFromTheBeginning) {
  stage(a.store, kEntry, "E|pw-1");
  settle(a);
  settle(b);
  api.save(backup);  // sequence 1: the entry at version 1

  stage(b.store, kEntry, "E note|pw-1");  // version 2
  settle(b);
  stage(a.store, uuid_of(2), "F|fp-1");
  settle(a);
  stage(a.store, uuid_of(2), "F|fp-2,fp-1");
  settle(a);
  settle(b);
  ASSERT_EQ(b.store.sync_cursor().value(), 4);

  stage(a.store, kEntry, "E note|pw-2,pw-1");  // made from version 2
  stage(a.store, uuid_of(3), "Z|zp-1");
  stage(b.store, kEntry, "", true);  // made from version 2 as well

  ASSERT_TRUE(api.load(backup));
  const auto noticed = a.round(api);
  ASSERT_FALSE(noticed.ok());  // A says the server went back
  ASSERT_EQ(api.seq(), 4);     // B's cursor: nothing shows B the restore
  ASSERT_EQ(api.records().at(kEntry).version, 2);

  const auto r = b.round(api);
  EXPECT_FALSE(r.ok());  // and says why
  if (!r.ok())
    EXPECT_NE(r.error().display().find("从头重新拉取"), std::string::npos) << r.error().display();
  expect_password_kept();
  // B now has the entry A made since, and counts as the server does.
  EXPECT_TRUE(testing::record(b.store, uuid_of(3)).has_value());
  api.log.clear();
  const auto rest = b.round(api);
  ASSERT_TRUE(rest.ok()) << rest.error().display();
  EXPECT_EQ(api.log, std::vector<std::string>{"state"});
}

// B's cursor stays behind its own push, and the restored server gives the
// number that push took to A's copy of another entry, under a version B
// holds another copy at. The entry whose number fell at or below B's cursor
// would never be pulled: B pulls from the beginning at once.
TEST_F(SyncUnseenRestore, ANumberIssuedAgainPullsFromTheBeginning) {
  stage(a.store, kEntry, "E|pw-1");
  settle(a);
  settle(b);
  api.save(backup);  // sequence 1: the entry at version 1
  stage(a.store, uuid_of(2), "G|gp-1");
  settle(a);
  settle(b);

  stage(b.store, kEntry, "E note|pw-1");  // version 2, sequence 3
  ASSERT_TRUE(b.round(api).ok());         // B's cursor stays at 2
  ASSERT_EQ(b.store.sync_cursor().value(), 2);
  ASSERT_TRUE(a.round(api).ok());

  stage(a.store, kEntry, "E note|pw-2,pw-1");
  stage(a.store, uuid_of(2), "G|gp-2,gp-1");
  stage(b.store, kEntry, "", true);

  ASSERT_TRUE(api.load(backup));
  ASSERT_FALSE(a.round(api).ok());
  ASSERT_EQ(api.seq(), 3);  // B's own push took it there: nothing shows it
  ASSERT_EQ(api.records().at(kEntry).version, 2);
  ASSERT_EQ(api.records().at(kEntry).server_seq, 2);

  const auto r = b.round(api);
  EXPECT_FALSE(r.ok());  // and says why
  if (!r.ok())
    EXPECT_NE(r.error().display().find("从头重新拉取"), std::string::npos) << r.error().display();
  expect_password_kept();
  const auto g = testing::record(b.store, uuid_of(2));
  ASSERT_TRUE(g);
  EXPECT_TRUE(passwords_of(g->payload_blob).count("gp-2"));
}

// B's cursor equals the restored server's sequence and the counts agree,
// but B's change is refused with A's copy under a number B had seen issued
// and a version below the one B holds: the number was issued again, at or
// below B's cursor, where A's edit of another entry went too. The next
// round pulls from the beginning and gets that edit.
TEST_F(SyncUnseenRestore, ARefusalUnderANumberIssuedAgainPullsFromTheBeginningNextRound) {
  stage(a.store, kEntry, "E|pw-1");
  stage(a.store, uuid_of(2), "F|fp-1");
  settle(a);
  settle(b);
  api.save(backup);  // sequence 2: both at version 1
  stage(a.store, kEntry, "E title|pw-1");
  settle(a);
  settle(b);

  stage(a.store, kEntry, "E title|pw-2,pw-1");  // made from version 2
  stage(a.store, uuid_of(2), "F|fp-2,fp-1");
  stage(b.store, kEntry, "E note|pw-1");  // version 3
  settle(b);
  ASSERT_EQ(b.store.sync_cursor().value(), 4);
  stage(b.store, kEntry, "", true);  // made from version 3

  ASSERT_TRUE(api.load(backup));
  ASSERT_FALSE(a.round(api).ok());
  ASSERT_EQ(api.seq(), 4);
  ASSERT_EQ(api.records().at(kEntry).version, 2);

  const auto refused = b.round(api);
  EXPECT_FALSE(refused.ok());
  if (!refused.ok())
    EXPECT_NE(refused.error().display().find("从头重新拉取"), std::string::npos)
        << refused.error().display();
  expect_password_kept();
  const auto pulled = b.round(api);
  ASSERT_TRUE(pulled.ok()) << pulled.error().display();
  const auto f = testing::record(b.store, uuid_of(2));
  ASSERT_TRUE(f);
  EXPECT_TRUE(passwords_of(f->payload_blob).count("fp-2")) << text_of(f->payload_blob);
}

}  // namespace
}  // namespace tuq::store::sync
