// The live counts are kept by the store as it writes: after every kind of
// write, committed or rolled back, each must equal a count of the tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store_test_util.hpp"
#include "tuq/store/store.hpp"

namespace tuq::store {
namespace {

using store_test::bytes;
using store_test::patch;
using store_test::remote;
using store_test::uuid_n;

// Each test gets one open store on path_, while the expected numbers come from query_text over a
// second connection. The two sides share only the database file, so a count the store keeps
// wrongly cannot hide in its own answer.
class StoreLiveCountTest : public store_test::StoreFileTest {
 protected:
  void SetUp() override {
    StoreFileTest::SetUp();
    auto s = Store::open(path_);
    ASSERT_TRUE(s.ok());
    store_.emplace(std::move(s).value());
  }
  // Destroys the store before the base class cleans up, the reverse of SetUp, so no open
  // connection outlives the fixture's own teardown.
  void TearDown() override {
    store_.reset();
    StoreFileTest::TearDown();
  }

  Store& s() { return *store_; }

  // The effective records that are not deleted, counted on the second
  // connection.
  std::int64_t counted() {
    // A pending change hides its records row, so each entry counts once, by its outbox row if it
    // has one. A live record with a staged deletion gives 0 + 0; a deleted record with a staged
    // live copy gives 0 + 1.
    return std::stoll(
        query_text("SELECT (SELECT COUNT(*) FROM records r WHERE r.deleted = 0 AND NOT EXISTS"
                   " (SELECT 1 FROM outbox o WHERE o.record_uuid = r.record_uuid))"
                   " + (SELECT COUNT(*) FROM outbox WHERE deleted = 0)"));
  }

  // The records rows not deleted, an open conflict's server copy standing
  // for its row, counted on the second connection.
  std::int64_t server_counted() {
    // Pending changes play no part here. A conflict row replaces its records row, and counts only
    // when it is not deleted and has a payload: an empty server_payload adds nothing even with
    // server_deleted = 0.
    return std::stoll(
        query_text("SELECT (SELECT COUNT(*) FROM records r WHERE r.deleted = 0 AND NOT EXISTS"
                   " (SELECT 1 FROM conflicts c WHERE c.record_uuid = r.record_uuid))"
                   " + (SELECT COUNT(*) FROM conflicts WHERE server_deleted = 0"
                   " AND length(server_payload) > 0)"));
  }

  // Optional because the store can only be made once SetUp runs, and must be destroyed at a chosen
  // moment in TearDown.
  std::optional<Store> store_;
};

TEST_F(StoreLiveCountTest, KeptCountEqualsTheTablesAfterEveryWrite) {
  const std::string a = uuid_n(1), b = uuid_n(2), c = uuid_n(3), d = uuid_n(4), e = uuid_n(5);
  // Ends a transaction callback with an error, which is what makes the store roll it back.
  auto fails = [](Store&) -> Result<void, StoreError> {
    return fail(StoreError::invalid("rolled back on purpose"));
  };
  struct Step {
    const char* name;
    std::function<void(Store&)> write;
  };
  // The steps share one store and build on each other, so their order matters: a must be live
  // before it is deleted, and c and b must be staged before they are put in conflict.
  const std::vector<Step> steps = {
      {"pull a new live record",
       [&](Store& s) { ASSERT_TRUE(s.apply_remote(remote(a, "a", 1)).ok()); }},
      {"pull a new deleted record",
       [&](Store& s) { ASSERT_TRUE(s.apply_remote(remote(b, "b", 1, 1000, "", true)).ok()); }},
      {"pull a deletion over a live record",
       [&](Store& s) { ASSERT_TRUE(s.apply_remote(remote(a, "a2", 2, 1000, "", true)).ok()); }},
      {"pull a live copy over a deleted one",
       [&](Store& s) { ASSERT_TRUE(s.apply_remote(remote(a, "a3", 3)).ok()); }},
      {"pull the same copy again",
       [&](Store& s) { ASSERT_TRUE(s.apply_remote(remote(a, "a3", 3)).ok()); }},
      {"a round's cursor written (meta only)",
       [&](Store& s) { ASSERT_TRUE(s.commit_sync(7).ok()); }},
      {"stage a new entry", [&](Store& s) { ASSERT_TRUE(s.stage_change(patch(c, "c")).ok()); }},
      {"stage a deletion of a synced record",
       [&](Store& s) { ASSERT_TRUE(s.stage_change(patch(a, "a-del", "", true)).ok()); }},
      {"stage a live copy of a deleted record",
       [&](Store& s) { ASSERT_TRUE(s.stage_change(patch(b, "b-back")).ok()); }},
      {"stage again over a pending change",
       [&](Store& s) { ASSERT_TRUE(s.stage_change(patch(b, "b-again")).ok()); }},
      {"pull over a pending change (ignored)",
       [&](Store& s) { ASSERT_TRUE(s.apply_remote(remote(a, "a4", 4)).ok()); }},
      {"push accepted (deletion promoted)",
       [&](Store& s) { ASSERT_TRUE(s.apply_pushed(a, 5, content_hash(bytes("a-del"))).ok()); }},
      {"push accepted after a newer staging (rebased only)",
       [&](Store& s) { ASSERT_TRUE(s.apply_pushed(c, 1, "not the staged hash").ok()); }},
      {"conflict on an outbox-only entry",
       [&](Store& s) {
         ASSERT_TRUE(
             s.mark_conflict(c, bytes("c"), "login", bytes("sc"), "login", 2, 9, false).ok());
       }},
      {"conflict on a pending live copy of a deleted record",
       [&](Store& s) {
         ASSERT_TRUE(
             s.mark_conflict(b, bytes("b"), "login", bytes("sb"), "login", 2, 9, true).ok());
       }},
      {"stage and drop a pending change",
       [&](Store& s) {
         // d exists nowhere else, so dropping it must take back exactly the one that staging it
         // added.
         ASSERT_TRUE(s.stage_change(patch(d, "d")).ok());
         ASSERT_TRUE(s.drop_pending(d).ok());
       }},
      {"a transaction rolled back",
       [&](Store& s) {
         // Before the error, e raises the live count by one and the pulled record raises both
         // counts by one. The rollback must undo these along with the rows.
         auto r = s.transaction([&](Store& t) -> Result<void, StoreError> {
           TUQ_TRY_VOID(t.stage_change(patch(e, "e")));
           TUQ_TRY_VOID(t.apply_remote(remote(uuid_n(6), "f", 1)));
           return fails(t);
         });
         ASSERT_FALSE(r.ok());
       }},
      {"a transaction committed, with a savepoint rolled back inside",
       [&](Store& s) {
         auto r = s.transaction([&](Store& t) -> Result<void, StoreError> {
           TUQ_TRY_VOID(t.stage_change(patch(e, "e")));
           TUQ_TRY(const std::int64_t inside, t.live_count());
           EXPECT_EQ(inside, counted() + 1);  // the second connection sees no uncommitted row
           // Only the inner pull is undone. The outer transaction goes on and commits e and the
           // last record, so the live count ends two higher and the server count one higher.
           EXPECT_FALSE(t.transaction([&](Store& u) -> Result<void, StoreError> {
                           TUQ_TRY_VOID(u.apply_remote(remote(uuid_n(7), "g", 1)));
                           return fails(u);
                         }).ok());
           return t.apply_remote(remote(uuid_n(8), "h", 1));
         });
         ASSERT_TRUE(r.ok());
       }},
      {"a write refused by the database",
       [&](Store& s) {
         // The trigger makes the insert itself fail inside the database, so a count raised ahead
         // of a refused write would show. It is dropped again because a later step stages a new
         // entry.
         exec(
             "CREATE TRIGGER refuse BEFORE INSERT ON outbox BEGIN SELECT RAISE(ABORT, 'no'); END;");
         EXPECT_FALSE(s.stage_change(patch(uuid_n(9), "i")).ok());
         exec("DROP TRIGGER refuse;");
       }},
      {"a write by another connection",
       [&](Store&) {
         // This row bypasses the store's code, so counts adjusted only by the store's own writes
         // would miss it.
         exec(
             "INSERT INTO records (record_uuid, kind, payload_blob, version, updated_at,"
             " sync_state) VALUES ('" +
             uuid_n(10) + "', 'login', x'00', 1, 1, 'synced');");
       }},
      {"re-key",
       [&](Store& s) {
         ASSERT_TRUE(
             s.rekey_payloads([](const Blob& blob) { return std::optional<Blob>(blob); }).ok());
       }},
      {"the account's sync state reset",
       [&](Store& s) {
         // Staged first so that the reset has a pending change to discard, which must leave the
         // live count too.
         ASSERT_TRUE(s.stage_change(patch(uuid_n(11), "k")).ok());
         ASSERT_TRUE(s.reset_account_sync().ok());
       }},
  };
  ASSERT_EQ(s().live_count().value(), 0);
  ASSERT_EQ(s().server_live_count().value(), 0);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // An ASSERT that fails inside a step returns from that lambda only, so the counts are still
    // compared and the later steps still run.
    step.write(s());
    auto kept = s().live_count();
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, counted());
    auto server_kept = s().server_live_count();
    ASSERT_TRUE(server_kept.ok());
    EXPECT_EQ(*server_kept, server_counted());
  }
  // Shows that the last comparisons were between non-zero numbers, not merely 0 against 0.
  EXPECT_GT(counted(), 0);
  EXPECT_GT(server_counted(), 0);
}

}  // namespace
}  // namespace tuq::store
