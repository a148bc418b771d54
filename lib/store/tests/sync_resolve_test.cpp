/*
 * Exercises resolve_conflict, which settles a filed conflict by keeping either the local copy or
 * the server's. A typical test files a conflict through the shared helper, may stage a later edit
 * or pull a newer copy, resolves, then reads back the queued change, the records row and the
 * conflict. Keeping the local side queues a change on the server's version. Keeping the server's
 * side writes that copy to the record, and in these cases queues a change only when a merge hook
 * hands back a rewritten payload. The last two tests make the hook or the database fail and expect
 * the state from before the call.
 */
#include "tuq/store/resolve.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sync_test_util.hpp"
#include "tuq/store/clock.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::stage;
using testing::text_of;

// One id serves all the tests here because each opens its own store, so no state passes between
// them.
const std::string kUuid = testing::uuid_of(7);

// The defaults describe a conflict between two live copies of a record that has no records row
// yet; each case names only what differs from that.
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
  // The record has to be in place before the change is staged, since the change takes its base
  // version from it: with synced_version 3 the staged change is based on 3.
  if (sides.synced_version > 0) {
    ASSERT_TRUE(
        s.apply_remote({kUuid, "login", blob("synced"), sides.synced_version, 1, false, ""}).ok());
  }
  // Staging puts the change in the queue and filing the conflict takes it out again, so after this
  // helper nothing is queued until a test stages a further edit.
  if (sides.local_copy) stage(s, kUuid, "local", sides.local_deleted);
  const Blob server = sides.server_copy ? blob("server") : Blob{};
  // A side without a copy is filed with an empty payload and an empty type. A missing server copy
  // also gets version 0 and the deleted flag, which is why keeping it later yields a deleted
  // record at version 0.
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
  // Settling removes the conflict, so the second call finds nothing to settle and gives the same
  // NotFound kind as an id that was never filed.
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
    // Taken before resolving, because the filed copy is no longer queued and must be queued anew
    // with a time no earlier than this call.
    const std::int64_t before = now();
    ASSERT_TRUE(resolve_conflict(s, kUuid, true).ok());

    auto q = testing::queued(s, kUuid);
    ASSERT_TRUE(q);
    EXPECT_EQ(text_of(q->payload_blob), "local");
    // The base moves from the synced version, 3 or none, to the server's filed 5; left at 3, the
    // change would still rest on the version that was refused.
    EXPECT_EQ(q->base_version, 5);
    EXPECT_EQ(q->deleted, c.sides.local_deleted);
    EXPECT_GE(q->updated_at, before);
    EXPECT_FALSE(testing::conflict(s, kUuid));
    auto rec = testing::record(s, kUuid);
    // Keeping the local side must not invent a synced record: a conflict filed with synced_version
    // 0 still has no records row afterwards, only the queued change.
    EXPECT_EQ(rec.has_value(), c.sides.synced_version > 0);
    if (rec) {
      EXPECT_EQ(rec->sync_state, SyncState::Dirty);
      EXPECT_EQ(text_of(rec->payload_blob), "synced");
    }
    // The listing shows one Dirty entry even for the never synced case, where it can come only
    // from the queued change.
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
  // An edit already in the queue keeps its own time when it is put on base version 5, unlike a
  // filed copy, which is stamped on resolving.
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

// With no local copy filed and no edit queued there is nothing to send, so the call fails and the
// conflict stays open for the server's side to be chosen.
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
      {"a queued edit is given up with the filed copy",
       {.synced_version = 3},
       true,
       "server",
       5,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s = testing::open_memory_store();
    file(s, c.sides);
    if (c.pending_edit) stage(s, kUuid, "edit");
    // No hook is passed, so nothing can be rewritten: the server's copy becomes the record as
    // Synced, and a queued edit is discarded rather than sent.
    ASSERT_TRUE(resolve_conflict(s, kUuid, false).ok());
    auto rec = testing::record(s, kUuid);
    ASSERT_TRUE(rec);
    EXPECT_EQ(text_of(rec->payload_blob), c.content);
    EXPECT_EQ(rec->version, c.version);
    EXPECT_EQ(rec->deleted, c.deleted);
    EXPECT_EQ(rec->sync_state, SyncState::Synced);
    EXPECT_FALSE(testing::conflict(s, kUuid));
    EXPECT_FALSE(testing::queued(s, kUuid));
  }
}

TEST(SyncResolve, KeepServerDoesNotReplaceANewerPulledCopy) {
  Store s = testing::open_memory_store();
  file(s, {.synced_version = 3});
  // The pulled version 6 is above the filed 5, so writing the filed copy would take the record
  // back to older content.
  ASSERT_TRUE(s.apply_remote({kUuid, "login", blob("pulled v6"), 6, 9, false, ""}).ok());
  ASSERT_TRUE(resolve_conflict(s, kUuid, false).ok());
  auto rec = testing::record(s, kUuid);
  EXPECT_EQ(text_of(rec->payload_blob), "pulled v6");
  EXPECT_EQ(rec->version, 6);
  EXPECT_EQ(rec->sync_state, SyncState::Synced);
}

// What a merge hook was shown, as texts.
struct Shown {
  bool keeps_local = false;
  std::string kept;
  bool kept_deleted = false;
  std::vector<std::string> dropped;

  bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. A local
// "edit" that drops "local" and "server" prints as: local edit dropping [local;server;].
void PrintTo(const Shown& s, std::ostream* os) {
  *os << (s.keeps_local ? "local " : "server ") << s.kept << (s.kept_deleted ? " (deleted)" : "")
      << " dropping [";
  for (const std::string& d : s.dropped)
    *os << d << ";";
  *os << "]";
}

// Answers "merged" when it is shown a dropped copy, and keeps what it saw.
struct WatchingMerge {
  // Held by reference so that the const call operator can still append, and so that what was seen
  // stays with the test even if the hook is copied.
  std::vector<Shown>& seen;
  Result<std::optional<Blob>, StoreError> operator()(const ResolutionSides& sides) const {
    Shown shown{sides.keeps_local, text_of(sides.kept.payload), sides.kept.deleted, {}};
    for (const SealedCopy& d : sides.dropped)
      shown.dropped.push_back(text_of(d.payload));
    seen.push_back(shown);
    // An empty optional means the kept copy stands as it is, so a kept server copy with nothing
    // dropped needs no queued change.
    if (sides.dropped.empty()) return std::optional<Blob>();
    return std::optional<Blob>(blob("merged"));
  }
};

// Whichever side is kept, the hook sees the kept copy and every live copy
// given up (this device's queued edit, its filed copy, the server's), and
// what it rewrites is what goes out.
TEST(SyncResolve, TheMergeSeesEveryDroppedCopy) {
  struct Case {
    const char* name;
    Sides sides;
    bool use_local;
    const char* queued_edit;  // staged after the conflict was filed, or null
    bool queued_deleted;
    bool pulled_newer;  // a server copy at version 6 pulled since
    // Empty when the hook must not be called at all, as with a server side that has no copy to
    // open.
    std::optional<Shown> shown;
    const char* queued_after;  // the queued content afterwards, or null
    const char* record_after;
    SyncState state_after;
  };
  const Sides synced{.synced_version = 3};
  // Dropped copies are expected in a fixed order: the queued edit, the filed local copy, then the
  // server's filed copy. Deletions are left out, so a dropped "gone" does not appear. When the
  // pulled version 6 is kept, the filed server copy counts as dropped too.
  const Case cases[] = {
      {"mine: the filed copy", synced, true, nullptr, false, false,
       Shown{true, "local", false, {"server"}}, "merged", "synced", SyncState::Dirty},
      {"mine: an edit made since", synced, true, "edit", false, false,
       Shown{true, "edit", false, {"local", "server"}}, "merged", "synced", SyncState::Dirty},
      {"mine: an edit made since, the server deleted it",
       {.server_deleted = true, .synced_version = 3},
       true,
       "edit",
       false,
       false,
       Shown{true, "edit", false, {"local"}},
       "merged",
       "synced",
       SyncState::Dirty},
      {"mine: a deletion",
       {.local_deleted = true, .synced_version = 3},
       true,
       nullptr,
       false,
       false,
       Shown{true, "local", true, {"server"}},
       "merged",
       "synced",
       SyncState::Dirty},
      {"mine: a deletion made since", synced, true, "gone", true, false,
       Shown{true, "gone", true, {"local", "server"}}, "merged", "synced", SyncState::Dirty},
      {"theirs: the filed copy dropped", synced, false, nullptr, false, false,
       Shown{false, "server", false, {"local"}}, "merged", "server", SyncState::Dirty},
      {"theirs: an edit made since dropped too", synced, false, "edit", false, false,
       Shown{false, "server", false, {"edit", "local"}}, "merged", "server", SyncState::Dirty},
      {"theirs: a deletion made since dropped", synced, false, "gone", true, false,
       Shown{false, "server", false, {"local"}}, "merged", "server", SyncState::Dirty},
      {"theirs: a newer pulled copy kept", synced, false, nullptr, false, true,
       Shown{false, "pulled v6", false, {"local", "server"}}, "merged", "pulled v6",
       SyncState::Dirty},
      {"theirs: a deletion",
       {.server_deleted = true, .synced_version = 3},
       false,
       "edit",
       false,
       false,
       Shown{false, "server", true, {}},
       nullptr,
       "server",
       SyncState::Synced},
      {"theirs: no copy to open",
       {.server_copy = false, .synced_version = 3},
       false,
       nullptr,
       false,
       false,
       std::nullopt,
       nullptr,
       "",
       SyncState::Synced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s = testing::open_memory_store();
    file(s, c.sides);
    if (c.pulled_newer) {
      ASSERT_TRUE(s.apply_remote({kUuid, "login", blob("pulled v6"), 6, 9, false, ""}).ok());
    }
    if (c.queued_edit) stage(s, kUuid, c.queued_edit, c.queued_deleted);
    std::vector<Shown> seen;
    ASSERT_TRUE(resolve_conflict(s, kUuid, c.use_local, WatchingMerge{seen}).ok());

    if (c.shown) {
      // Comparing with a vector of one element also checks that the hook ran exactly once.
      EXPECT_EQ(seen, std::vector<Shown>{*c.shown});
    } else {
      EXPECT_TRUE(seen.empty());
    }
    auto q = testing::queued(s, kUuid);
    ASSERT_EQ(q.has_value(), c.queued_after != nullptr);
    if (q) {
      EXPECT_EQ(text_of(q->payload_blob), c.queued_after);
      // The merged payload goes on top of the newest server version held here: the pulled 6,
      // otherwise the filed 5.
      EXPECT_EQ(q->base_version, c.pulled_newer ? 6 : 5);
    }
    auto rec = testing::record(s, kUuid);
    ASSERT_TRUE(rec);
    EXPECT_EQ(text_of(rec->payload_blob), c.record_after);
    EXPECT_EQ(rec->sync_state, c.state_after);
    EXPECT_FALSE(testing::conflict(s, kUuid));
  }
}

// A kept copy the hook refuses (one that does not open) leaves the conflict,
// the queued edit and the record as they were.
TEST(SyncResolve, ARefusedKeptCopyChangesNothing) {
  for (bool use_local : {true, false}) {
    SCOPED_TRACE(use_local);
    Store s = testing::open_memory_store();
    file(s, {.synced_version = 3});
    // Staged after filing, so this edit is based on the synced version 3; finding 3 again below
    // shows that the refused call did not move it to 5.
    stage(s, kUuid, "edit");
    const auto refuse = [](const ResolutionSides&) -> Result<std::optional<Blob>, StoreError> {
      return fail(StoreError::invalid("打不开"));
    };
    auto r = resolve_conflict(s, kUuid, use_local, refuse);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "数据不合法：打不开");
    EXPECT_TRUE(testing::conflict(s, kUuid));
    auto q = testing::queued(s, kUuid);
    ASSERT_TRUE(q);
    EXPECT_EQ(text_of(q->payload_blob), "edit");
    EXPECT_EQ(q->base_version, 3);
    auto rec = testing::record(s, kUuid);
    EXPECT_EQ(text_of(rec->payload_blob), "synced");
    EXPECT_EQ(rec->version, 3);
    EXPECT_EQ(rec->sync_state, SyncState::Conflict);
  }
}

TEST(SyncResolve, AFailureHalfwayLeavesTheConflictAsItWas) {
  // A real file is needed because a second connection must reach the same database, which a
  // private in-memory one does not allow. The name is a writable array since mkdtemp replaces the
  // X characters in place.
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
    // The trigger is stored in the database schema, so it also fires for the store's own
    // connection. RAISE(ABORT) undoes just the failing statement, so the earlier steps are
    // reversed only if the resolve rolls its whole transaction back.
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TRIGGER no_clear BEFORE DELETE ON conflicts "
                           "BEGIN SELECT RAISE(ABORT, 'boom'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);

    // Both sides run against the same store, so the second pass also depends on the first having
    // left the conflict intact.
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
  // The inner block has ended by now, so the store is destroyed before its directory is removed.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tuq::store::sync
