// What a pulled page does to what is held: an exact re-pull writes nothing,
// a copy older than the one held brings the held one back (queued on top of
// the server's version), one older than an open conflict's server side is
// refused, and while a record is in conflict a newer server copy becomes the
// conflict's server side. A 409 answer's copy older than the one held is not
// filed.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sync_test_util.hpp"
#include "tuq/store/store.hpp"
#include "tuq/store/sync_store.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::text_of;

constexpr const char* kUuid = "00000000-0000-4000-8000-000000000001";
constexpr std::int64_t kHeldCursor = 5;
constexpr std::int64_t kNextCursor = 10;

RemoteRecord copy(std::int64_t version, const std::string& content, bool deleted = false) {
  return RemoteRecord{kUuid,         "login", blob(content),       version,
                      100 + version, deleted, "text of " + content};
}

// A records row synced at version 2 with its search text, and optionally a
// conflict whose server side is version 3.
struct Held {
  Store store = testing::open_memory_store();
  DirectSyncStore direct{store};

  explicit Held(bool in_conflict) {
    EXPECT_TRUE(store.apply_remote(copy(2, "v2")).ok());
    if (!in_conflict) return;
    testing::stage(store, kUuid, "mine");
    ConflictSides sides;
    sides.local_payload = blob("mine");
    sides.local_kind = "login";
    sides.server_payload = blob("s3");
    sides.server_kind = "login";
    sides.server_version = 3;
    sides.server_updated_at = 103;
    sides.has_server_copy = true;
    auto filed = direct.mark_conflict(kUuid, sides, content_hash(blob("mine")));
    EXPECT_TRUE(filed.ok());
    EXPECT_EQ(*filed, ConflictFiling::TookQueued);
  }
};

TEST(SyncIntake, APulledCopyIsMeasuredAgainstWhatIsHeld) {
  struct Case {
    const char* name;
    bool in_conflict;
    RemoteRecord pulled;
    std::uint64_t refused;
    bool brought_back;  // the synced v2 queued again on top of the pulled version
    // The records row afterwards.
    const char* row_payload;
    std::int64_t row_version;
    SyncState row_state;
    const char* row_search;
    // The conflict's server side afterwards (in conflict only).
    const char* server_payload;
    std::int64_t server_version;
  };
  const Case cases[] = {
      {"exact re-pull", false, copy(2, "v2"), 0, false, "v2", 2, SyncState::Synced, "text of v2",
       "", 0},
      {"older content at the same version", false, copy(2, "v1"), 0, true, "v2", 2,
       SyncState::Dirty, "text of v2", "", 0},
      {"older content at a lower version", false, copy(1, "v1"), 0, true, "v2", 2, SyncState::Dirty,
       "text of v2", "", 0},
      {"held content at a lower version", false, copy(1, "v2"), 0, false, "v2", 2,
       SyncState::Synced, "text of v2", "", 0},
      {"a deletion not newer", false, copy(2, "v2", true), 0, true, "v2", 2, SyncState::Dirty,
       "text of v2", "", 0},
      {"newer", false, copy(3, "v3"), 0, false, "v3", 3, SyncState::Synced, "text of v3", "", 0},
      {"in conflict: re-pull of the synced row", true, copy(2, "v2"), 0, false, "v2", 2,
       SyncState::Conflict, "text of v2", "s3", 3},
      {"in conflict: re-pull of its server side", true, copy(3, "s3"), 0, false, "v2", 2,
       SyncState::Conflict, "text of v2", "s3", 3},
      {"in conflict: other content at its server side's version", true, copy(3, "sX"), 1, false,
       "v2", 2, SyncState::Conflict, "text of v2", "s3", 3},
      {"in conflict: newer than its server side", true, copy(4, "s4"), 0, false, "v2", 2,
       SyncState::Conflict, "text of v2", "s4", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Held held(c.in_conflict);
    auto intake = held.direct.apply_page({c.pulled}, kNextCursor, kHeldCursor);
    ASSERT_TRUE(intake.ok());
    EXPECT_EQ(intake->refused.size(), c.refused);
    EXPECT_EQ(intake->brought_back.size(), c.brought_back ? 1u : 0u);
    EXPECT_EQ(held.store.sync_cursor().value(), c.refused > 0 ? kHeldCursor : kNextCursor);
    const auto back = testing::queued(held.store, kUuid);
    ASSERT_EQ(back.has_value(), c.brought_back);
    if (back) {
      EXPECT_EQ(text_of(back->payload_blob), "v2");
      EXPECT_EQ(back->base_version, c.pulled.version);
      EXPECT_EQ(back->search_text, "text of v2");
      EXPECT_FALSE(back->deleted);
    }
    const auto row = testing::record(held.store, kUuid);
    ASSERT_TRUE(row);
    EXPECT_EQ(text_of(row->payload_blob), c.row_payload);
    EXPECT_EQ(row->version, c.row_version);
    EXPECT_EQ(row->sync_state, c.row_state);
    EXPECT_EQ(row->search_text, c.row_search);
    const auto filed = testing::conflict(held.store, kUuid);
    ASSERT_EQ(filed.has_value(), c.in_conflict);
    if (filed) {
      EXPECT_EQ(text_of(filed->local_payload), "mine");
      EXPECT_EQ(text_of(filed->server_payload), c.server_payload);
      EXPECT_EQ(filed->server_version, c.server_version);
    }
  }
}

// A 409 answer's server copy not newer than the one held, yet different, is
// not filed: the change stays queued, put on top of the server copy's version
// unless a conflict is open, and nothing else changes.
TEST(SyncIntake, AConflictAnswerWithAnOlderCopyIsNotFiled) {
  struct Case {
    const char* name;
    bool in_conflict;
    std::int64_t server_version;
    const char* server_payload;
    ConflictFiling expected;
    const char* filed_server;  // the conflict's server side when filed
  };
  const Case cases[] = {
      {"older than the synced row", false, 1, "v1", ConflictFiling::BroughtBack, ""},
      {"other content at the synced row's version", false, 2, "vX", ConflictFiling::BroughtBack,
       ""},
      {"older than the conflict's server side", true, 3, "sX", ConflictFiling::Refused, ""},
      {"newer", false, 3, "s3", ConflictFiling::TookQueued, "s3"},
      {"the synced row itself", false, 2, "v2", ConflictFiling::TookQueued, "v2"},
      // Filed as the server's side, it would be what "keep the server's"
      // writes, a version behind the server's newest copy.
      {"the synced row under a version below the conflict's server side", true, 1, "v2",
       ConflictFiling::TookQueued, "s3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Held held(c.in_conflict);
    testing::stage(held.store, kUuid, "edit");
    const auto before = testing::conflict(held.store, kUuid);
    ConflictSides sides;
    sides.local_payload = blob("edit");
    sides.local_kind = "login";
    sides.server_payload = blob(c.server_payload);
    sides.server_kind = "login";
    sides.server_version = c.server_version;
    sides.has_server_copy = true;
    auto filed = held.direct.mark_conflict(kUuid, sides, content_hash(blob("edit")));
    ASSERT_TRUE(filed.ok());
    EXPECT_EQ(*filed, c.expected);
    if (c.expected == ConflictFiling::Refused || c.expected == ConflictFiling::BroughtBack) {
      const auto queued = testing::queued(held.store, kUuid);
      ASSERT_TRUE(queued);
      EXPECT_EQ(text_of(queued->payload_blob), "edit");
      EXPECT_EQ(queued->base_version,
                c.expected == ConflictFiling::BroughtBack ? c.server_version : 2);
      EXPECT_EQ(testing::conflict(held.store, kUuid), before);
    } else {
      EXPECT_FALSE(testing::queued(held.store, kUuid));
      EXPECT_EQ(text_of(testing::conflict(held.store, kUuid)->server_payload), c.filed_server);
    }
  }
}

}  // namespace
}  // namespace tuq::store::sync
