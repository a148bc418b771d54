#include "tuq/store/resolve.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "sync_test_util.hpp"
#include "tuq/store/clock.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::stage;
using testing::text_of;

const std::string kUuid = testing::uuid_of(7);

struct Sides {
  bool local_copy = true;  // false: filed with no local copy
  bool local_deleted = false;
  bool server_copy = true;  // false: filed without the server's copy
  bool server_deleted = false;
  std::int64_t synced_version = 0;  // a records row at this version, or none
};

// Files a conflict the way the engine does: a queued change (based on the
// synced version) refused against the server's version 5.
void file(Store& s, const Sides& sides) {
  if (sides.synced_version > 0) {
    ASSERT_TRUE(
        s.apply_remote({kUuid, "login", blob("synced"), sides.synced_version, 1, false, ""}).ok());
  }
  if (sides.local_copy) stage(s, kUuid, "local", sides.local_deleted);
  const Blob server = sides.server_copy ? blob("server") : Blob{};
  ASSERT_TRUE(s.mark_conflict(kUuid, sides.local_copy ? blob("local") : Blob{},
                              sides.local_copy ? "login" : "", server,
                              sides.server_copy ? "login" : "", sides.server_copy ? 5 : 0,
                              sides.server_copy ? 4 : 0, !sides.server_copy || sides.server_deleted)
                  .ok());
}

TEST(SyncResolve, MissingConflictIsNotFoundAndSecondResolveToo) {
  Store s = testing::open_memory_store();
  auto none = resolve_conflict(s, kUuid, true);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().display(), "本地库里没有这条记录：" + kUuid);

  file(s, {});
  ASSERT_TRUE(resolve_conflict(s, kUuid, false).ok());
  auto again = resolve_conflict(s, kUuid, false);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), StoreError::Kind::NotFound);
}

TEST(SyncResolve, KeepLocalQueuesItOnTheServersVersion) {
  struct Case {
    const char* name;
    Sides sides;
  };
  const Case cases[] = {
      {"never synced", {}},
      {"synced before", {.synced_version = 3}},
      {"a local deletion stays a deletion", {.local_deleted = true, .synced_version = 3}},
      {"server copy was a deletion", {.server_deleted = true, .synced_version = 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s = testing::open_memory_store();
    file(s, c.sides);
    const std::int64_t before = now();
    ASSERT_TRUE(resolve_conflict(s, kUuid, true).ok());

    auto q = testing::queued(s, kUuid);
    ASSERT_TRUE(q);
    EXPECT_EQ(text_of(q->payload_blob), "local");
    EXPECT_EQ(q->base_version, 5);
    EXPECT_EQ(q->deleted, c.sides.local_deleted);
    EXPECT_GE(q->updated_at, before);
    EXPECT_FALSE(testing::conflict(s, kUuid));
    auto rec = testing::record(s, kUuid);
    EXPECT_EQ(rec.has_value(), c.sides.synced_version > 0);
    if (rec) {
      EXPECT_EQ(rec->sync_state, SyncState::Dirty);
      EXPECT_EQ(text_of(rec->payload_blob), "synced");
    }
    auto listed = s.list_records(std::nullopt, std::nullopt, true);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].sync_state, SyncState::Dirty);
  }
}

TEST(SyncResolve, KeepLocalKeepsAnEditMadeAfterTheConflict) {
  Store s = testing::open_memory_store();
  file(s, {.synced_version = 3});
  stage(s, kUuid, "edited after the conflict");
  const std::int64_t staged_at = testing::queued(s, kUuid)->updated_at;
  ASSERT_TRUE(resolve_conflict(s, kUuid, true).ok());
  auto q = testing::queued(s, kUuid);
  ASSERT_TRUE(q);
  EXPECT_EQ(text_of(q->payload_blob), "edited after the conflict");
  EXPECT_EQ(q->updated_at, staged_at);
  EXPECT_EQ(q->base_version, 5);
  EXPECT_FALSE(testing::conflict(s, kUuid));
  EXPECT_EQ(testing::record(s, kUuid)->sync_state, SyncState::Dirty);
}

TEST(SyncResolve, KeepLocalWithoutALocalCopyIsRefused) {
  Store s = testing::open_memory_store();
  file(s, {.local_copy = false, .synced_version = 3});
  auto r = resolve_conflict(s, kUuid, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Invalid);
  EXPECT_EQ(r.error().display(),
            "数据不合法：这条冲突没有本机的版本可以保留，请选用服务器上的版本");
  EXPECT_TRUE(testing::conflict(s, kUuid));
  EXPECT_FALSE(testing::queued(s, kUuid));
  EXPECT_EQ(testing::record(s, kUuid)->sync_state, SyncState::Conflict);
}

TEST(SyncResolve, KeepServer) {
  struct Case {
    const char* name;
    Sides sides;
    bool pending_edit;  // an edit staged after the conflict
    std::string content;
    std::int64_t version;
    bool deleted;
  };
  const Case cases[] = {
      {"server copy", {.synced_version = 3}, false, "server", 5, false},
      {"server deletion", {.server_deleted = true, .synced_version = 3}, false, "server", 5, true},
      {"no server copy", {.server_copy = false}, false, "", 0, true},
      {"queued edit keeps records as they are", {.synced_version = 3}, true, "synced", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s = testing::open_memory_store();
    file(s, c.sides);
    if (c.pending_edit) stage(s, kUuid, "edit");
    ASSERT_TRUE(resolve_conflict(s, kUuid, false).ok());
    auto rec = testing::record(s, kUuid);
    ASSERT_TRUE(rec);
    EXPECT_EQ(text_of(rec->payload_blob), c.content);
    EXPECT_EQ(rec->version, c.version);
    EXPECT_EQ(rec->deleted, c.deleted);
    EXPECT_EQ(rec->sync_state, SyncState::Synced);
    EXPECT_FALSE(testing::conflict(s, kUuid));
    auto q = testing::queued(s, kUuid);
    EXPECT_EQ(q.has_value(), c.pending_edit);
    if (q) {
      EXPECT_EQ(q->base_version, 3);
    }
  }
}

TEST(SyncResolve, KeepServerDoesNotReplaceANewerPulledCopy) {
  Store s = testing::open_memory_store();
  file(s, {.synced_version = 3});
  ASSERT_TRUE(s.apply_remote({kUuid, "login", blob("pulled v6"), 6, 9, false, ""}).ok());
  ASSERT_TRUE(resolve_conflict(s, kUuid, false).ok());
  auto rec = testing::record(s, kUuid);
  EXPECT_EQ(text_of(rec->payload_blob), "pulled v6");
  EXPECT_EQ(rec->version, 6);
  EXPECT_EQ(rec->sync_state, SyncState::Synced);
}

TEST(SyncResolve, AFailureHalfwayLeavesTheConflictAsItWas) {
  char tmpl[] = "/tmp/tuq-resolve-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string path = dir + "/tuq.db";
  {
    auto opened = Store::open(path);
    ASSERT_TRUE(opened.ok());
    Store s = std::move(opened).value();
    file(s, {.synced_version = 3});
    // The last steps (deleting the conflict) fail after the change was
    // queued again.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TRIGGER no_clear BEFORE DELETE ON conflicts "
                           "BEGIN SELECT RAISE(ABORT, 'boom'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);

    for (bool use_local : {true, false}) {
      auto r = resolve_conflict(s, kUuid, use_local);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), StoreError::Kind::Sqlite);
      EXPECT_TRUE(testing::conflict(s, kUuid));
      EXPECT_FALSE(testing::queued(s, kUuid));
      auto rec = testing::record(s, kUuid);
      EXPECT_EQ(rec->sync_state, SyncState::Conflict);
      EXPECT_EQ(rec->version, 3);
      EXPECT_EQ(text_of(rec->payload_blob), "synced");
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tuq::store::sync
