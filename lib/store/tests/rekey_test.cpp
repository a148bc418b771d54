// The payload re-key pass.

#include <gtest/gtest.h>

#include <set>

#include "store_test_util.hpp"
#include "tuq/store/store.hpp"

namespace tuq::store {
namespace {

using store_test::bytes;
using store_test::patch;
using store_test::remote;

// Checks the pass that offers every stored payload to a callback and writes back the ones it
// replaces. An empty answer from the callback keeps the blob, and the returned count covers
// replacements only. The tests fill all three tables, then look at which blobs were offered, what
// was written and how long the database stayed locked.
class StoreRekeyTest : public store_test::StoreFileTest {
 protected:
  // Leaves seven payloads: three in records, one of them empty, two in the outbox and two in the
  // conflict. The synced copy of r1 must come before its change, since a remote copy is ignored
  // while a change waits.
  void fill(Store& s) {
    ASSERT_TRUE(s.apply_remote(remote("r1", "synced-1", 1)).ok());
    ASSERT_TRUE(s.apply_remote(remote("r2", "", 2)).ok());
    ASSERT_TRUE(s.stage_change(patch("r1", "queued-1")).ok());
    ASSERT_TRUE(s.stage_change(patch("o1", "queued-new")).ok());
    ASSERT_TRUE(s.apply_remote(remote("c1", "synced-c", 3)).ok());
    ASSERT_TRUE(
        s.mark_conflict("c1", bytes("local-c"), "login", bytes("server-c"), "note", 4, 5, true)
            .ok());
  }
};

TEST_F(StoreRekeyTest, EmptyDatabaseCommitsAndReturnsZero) {
  Store s = open_store();
  int offered = 0;
  auto n = s.rekey_payloads([&](const Blob&) -> std::optional<Blob> {
    ++offered;
    return std::nullopt;
  });
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(offered, 0);
}

TEST_F(StoreRekeyTest, KeepingEveryBlobReadsAllInOneTransactionAndChangesNoByte) {
  Store s = open_store();
  fill(s);
  const std::string before = dump();
  std::multiset<std::string> offered;
  int busy = 0;
  auto n = s.rekey_payloads([&](const Blob& b) -> std::optional<Blob> {
    offered.insert(std::string(b.begin(), b.end()));
    // The pass still holds its read transaction: another connection cannot
    // take the database for itself.
    if (sqlite3_exec(raw().get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_BUSY) {
      // Counted once per blob, so a lock released partway would give fewer than seven. The other
      // branch undoes the lock the probe has just taken.
      ++busy;
    } else {
      (void)raw().exec("ROLLBACK");
    }
    return std::nullopt;
  });
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(offered, (std::multiset<std::string>{"synced-1", "", "synced-c", "queued-1",
                                                 "queued-new", "local-c", "server-c"}));
  EXPECT_EQ(busy, 7);
  EXPECT_EQ(dump(), before);
  // Done: the lock is gone.
  EXPECT_TRUE(raw().exec("BEGIN EXCLUSIVE; ROLLBACK;").ok());
}

TEST_F(StoreRekeyTest, ReplacedBlobsAreWrittenWithTheirHashes) {
  Store s = open_store();
  fill(s);
  auto n = s.rekey_payloads([](const Blob& b) -> std::optional<Blob> {
    // Picks one blob from each table and leaves another there as it was.
    if (b == bytes("synced-1") || b == bytes("queued-new") || b == bytes("server-c")) {
      Blob out = bytes("re:");
      out.insert(out.end(), b.begin(), b.end());
      return out;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 3u);
  auto r1 = **s.get_record("r1");
  EXPECT_EQ(r1.payload_blob, bytes("re:synced-1"));
  EXPECT_EQ(r1.local_hash, content_hash(bytes("re:synced-1")));
  auto o1 = **s.pending_change("o1");
  EXPECT_EQ(o1.payload_blob, bytes("re:queued-new"));
  // apply_pushed compares this hash with the pushed payload's, so a stale one would keep the
  // change queued after its push.
  EXPECT_EQ(o1.local_hash, content_hash(bytes("re:queued-new")));
  // Blobs are judged one by one: the synced copy of r1 was replaced, its queued one was not.
  EXPECT_EQ((*s.pending_change("r1"))->payload_blob, bytes("queued-1"));
  auto c1 = **s.get_conflict("c1");
  EXPECT_EQ(c1.local_payload, bytes("local-c"));
  EXPECT_EQ(c1.server_payload, bytes("re:server-c"));
}

}  // namespace
}  // namespace tuq::store
