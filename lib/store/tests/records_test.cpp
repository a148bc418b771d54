// Records, the outbox and conflicts: the effective listing, staging, what
// the sync engine applies, and the counters.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "store_test_util.hpp"
#include "tuq/store/clock.hpp"
#include "tuq/store/store.hpp"

namespace tuq::store {
namespace {

using store_test::bytes;
using store_test::patch;
using store_test::remote;
using store_test::uuid_n;

// Runs the store through pulls, local changes, accepted pushes and conflicts, and checks what its
// listings, counters and single-row getters answer afterwards. Synced copies sit in records,
// unpushed changes in outbox, and both sides of a disagreement in conflicts. The listing lays the
// outbox over the records while get_record reads the records alone, so many tests look at one uuid
// both ways. The order of calls matters: a remote copy applied before a change is staged gives
// that change its base version, and one applied while the change waits is ignored. Fixture tests
// share the handle opened in SetUp; the state text and keyword tests need no store.
class StoreRecordsTest : public store_test::StoreFileTest {
 protected:
  void SetUp() override {
    StoreFileTest::SetUp();
    auto s = Store::open(path_);
    // A failure here leaves SetUp before value() is taken, and GoogleTest then skips the test
    // body. TearDown still runs and finds store_ empty, which reset() accepts.
    ASSERT_TRUE(s.ok());
    store_.emplace(std::move(s).value());
  }
  void TearDown() override {
    // The handle goes first, so that this fixture no longer has the file open when the base class
    // tears down.
    store_.reset();
    StoreFileTest::TearDown();
  }

  // Dereferences without a check, so it may be called only between SetUp and TearDown.
  Store& s() { return *store_; }

  // Keeps the order of the listing, so a caller's comparison checks the sorting as well as the
  // membership. A failed listing comes back empty, but the EXPECT has already marked the test as
  // failed.
  std::vector<std::string> list_uuids(std::optional<std::string_view> keyword,
                                      std::optional<std::string_view> kind = std::nullopt,
                                      bool include_deleted = false) {
    auto r = s().list_records(keyword, kind, include_deleted);
    EXPECT_TRUE(r.ok());
    std::vector<std::string> out;
    if (r.ok()) {
      for (const LocalRecord& rec : *r)
        out.push_back(rec.record_uuid);
    }
    return out;
  }

  // Searches the full listing, so the record comes back with any pending change laid over it,
  // unlike get_record. Deleted entries are included by default, so that a pending deletion can be
  // looked up too.
  std::optional<LocalRecord> listed(const std::string& uuid, bool include_deleted = true) {
    auto r = s().list_records(std::nullopt, std::nullopt, include_deleted);
    EXPECT_TRUE(r.ok());
    for (const LocalRecord& rec : *r) {
      if (rec.record_uuid == uuid) return rec;
    }
    return std::nullopt;
  }

  // Optional so that opening can wait for SetUp and closing can be done at a chosen point in
  // TearDown.
  std::optional<Store> store_;
};

TEST(StoreSyncState, TextsRoundTripAndUnknownReadsDirty) {
  for (SyncState st : {SyncState::Synced, SyncState::Dirty, SyncState::Conflict}) {
    EXPECT_EQ(parse_sync_state(sync_state_text(st)), st);
  }
  EXPECT_EQ(sync_state_text(SyncState::Conflict), "conflict");
  // The match is exact in case, so an upper-case text counts as unknown.
  EXPECT_EQ(parse_sync_state("SYNCED"), SyncState::Dirty);
  EXPECT_EQ(parse_sync_state(""), SyncState::Dirty);
}

TEST_F(StoreRecordsTest, EffectiveRecordOverlaysThePendingChange) {
  // The uuid a gets a synced copy at version 5 with a change on top, while b exists only as a
  // change. These are the two shapes an outbox row can have.
  ASSERT_TRUE(s().apply_remote(remote("a", "server-a", 5, 100, "old text")).ok());
  ASSERT_TRUE(s().stage_change(patch("a", "local-a", "new text", false, 200, "note")).ok());
  ASSERT_TRUE(s().stage_change(patch("b", "local-b", "fresh", false, 150)).ok());

  auto a = listed("a");
  ASSERT_TRUE(a.has_value());
  // Kind, payload, time, text and hash all come from the change; only the version, 5, is taken
  // from the synced row.
  EXPECT_EQ(a->kind, "note");
  EXPECT_EQ(a->payload_blob, bytes("local-a"));
  EXPECT_EQ(a->version, 5);
  EXPECT_EQ(a->updated_at, 200);
  EXPECT_EQ(a->search_text, "new text");
  EXPECT_EQ(a->local_hash, content_hash(bytes("local-a")));
  EXPECT_EQ(a->sync_state, SyncState::Dirty);
  // get_record has no overlay.
  EXPECT_EQ((*s().get_record("a"))->payload_blob, bytes("server-a"));

  auto b = listed("b");
  ASSERT_TRUE(b.has_value());
  // There is no synced row to take a version from, so the listing reports 0.
  EXPECT_EQ(b->version, 0);
  EXPECT_EQ(b->sync_state, SyncState::Dirty);
  EXPECT_FALSE(s().get_record("b")->has_value());

  // Accepted: it now lists from records with the server's version.
  ASSERT_TRUE(s().apply_pushed("b", 1, content_hash(bytes("local-b"))).ok());
  b = listed("b");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->version, 1);
  EXPECT_EQ(b->sync_state, SyncState::Synced);
  EXPECT_EQ(b->payload_blob, bytes("local-b"));
}

TEST_F(StoreRecordsTest, PendingDeletionHiddenUnlessAsked) {
  ASSERT_TRUE(s().apply_remote(remote("a", "x", 2)).ok());
  ASSERT_TRUE(s().apply_remote(remote("gone", "x", 2, 1000, "", true)).ok());
  ASSERT_TRUE(s().stage_change(patch("a", "tomb", "", true)).ok());
  // The synced row of a is still live and only its queued change is a deletion, so a listing that
  // read records alone would show it. The other entry is hidden by its own synced tombstone.
  // live_count follows the same overlay and gives 0.
  EXPECT_TRUE(list_uuids(std::nullopt).empty());
  EXPECT_EQ(*s().live_count(), 0);
  auto all = s().list_records(std::nullopt, std::nullopt, true);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  auto a = listed("a");
  EXPECT_TRUE(a->deleted);
  EXPECT_EQ(a->sync_state, SyncState::Dirty);
}

// The keyword rule is SQLite's instr() over lower(): every text and keyword
// built from pieces that catch the edges (ASCII and non-ASCII letters in both
// cases, a lone continuation byte, a cut sequence, a NUL, a text shorter than
// the keyword) gets the answer SQLite gives.
TEST(StoreKeyword, MatchesWhatSQLiteFindsInTheLoweredText) {
  auto db = sqlite::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db.ok());
  // instr() gives a position counted from 1, and 0 when nothing is found, hence the comparison
  // with 0.
  auto sql = sqlite::Statement::prepare(db->get(), "SELECT instr(lower(?1), lower(?2)) > 0");
  ASSERT_TRUE(sql.ok());
  const std::vector<std::string> pieces = {
      "a", "Z", "z", "\xC3\xA9", "\xC3\x89", "\x80", "\xC3", std::string(1, '\0'), " q", "Qa"};
  // Builds every string of at most the given number of pieces, shortest first. The range from..to
  // holds the strings of the previous length, and each is extended by every piece. With ten
  // pieces, a limit of 2 gives 1 + 10 + 100 = 111 strings.
  auto texts_of = [&](std::size_t most) {
    std::vector<std::string> texts = {""};
    for (std::size_t from = 0, length = 0; length < most; ++length) {
      // The end is fixed before the inner loop appends; a bound that followed texts.size() would
      // chase the strings being added and never stop.
      const std::size_t to = texts.size();
      for (std::size_t i = from; i < to; ++i) {
        for (const std::string& piece : pieces)
          texts.push_back(texts[i] + piece);
      }
      from = to;
    }
    return texts;
  };
  // Three pieces give 1 + 10 + 100 + 1000 = 1111 texts, and the keywords come to 110 once the
  // empty one is gone, so 122210 pairs are compared.
  const std::vector<std::string> texts = texts_of(3);
  std::vector<std::string> keywords = texts_of(2);
  // texts_of puts the empty string first, so erasing the first element removes exactly that one.
  keywords.erase(keywords.begin());  // a listing never matches an empty keyword
  std::size_t found = 0;
  for (const std::string& keyword : keywords) {
    for (const std::string& text : texts) {
      ASSERT_TRUE(sql->bind_text(1, text).ok());
      ASSERT_TRUE(sql->bind_text(2, keyword).ok());
      auto row = sql->step();
      ASSERT_TRUE(row.ok() && *row);
      const bool expected = sql->column_bool(0);
      // The column has to be read before the reset, which ends the row. Without the reset SQLite
      // would refuse the bind of the next round.
      sql->reset();
      found += expected ? 1 : 0;
      ASSERT_EQ(keyword_matches(text, keyword), expected)
          << "text " << ::testing::PrintToString(text) << " keyword "
          << ::testing::PrintToString(keyword);
    }
  }
  // Both answers were common.
  EXPECT_GT(found, texts.size());
  // With 1111 texts and 110 keywords, the hits must number more than 1111 and fewer than 61105.
  // This keeps the comparison above from passing on a set of pieces that hardly ever matches, or
  // nearly always does.
  EXPECT_LT(found, texts.size() * keywords.size() / 2);
}

// Every way the tables a listing reads can change moves the stamp: this
// handle's writes (kept or rolled back) and another connection's commits;
// reads and meta's rows leave it, and inside a transaction there is none to
// take.
TEST_F(StoreRecordsTest, ChangeStampMovesWithEveryWrite) {
  ASSERT_TRUE(s().apply_remote(remote("a", "x", 1, 500, "a text")).ok());
  ASSERT_TRUE(s().apply_remote(remote("b", "x", 1, 600, "b text")).ok());
  // An empty result means either that the call failed, which the EXPECT records, or that a
  // transaction is open on this handle.
  auto stamp = [&] {
    auto taken = s().change_stamp();
    EXPECT_TRUE(taken.ok());
    return taken.ok() ? *taken : std::nullopt;
  };
  // An ASSERT inside act leaves only that lambda, so the loop still goes on to compare the stamps.
  // The moves field says whether the step must change the stamp.
  struct Step {
    const char* name;
    std::function<void()> act;
    bool moves;
  };
  // The steps run in order and build on each other: the filed conflict takes the change just
  // staged for a out of the outbox, and the next step clears that same conflict.
  const std::vector<Step> steps = {
      {"a listing", [&] { ASSERT_TRUE(s().list_records("text", std::nullopt, false).ok()); },
       false},
      {"counts", [&] { ASSERT_TRUE(s().live_count().ok() && s().conflict_count().ok()); }, false},
      {"a pull", [&] { ASSERT_TRUE(s().apply_remote(remote("c", "y", 1, 700)).ok()); }, true},
      {"a local change", [&] { ASSERT_TRUE(s().stage_change(patch("a", "edit", "e")).ok()); },
       true},
      {"a conflict filed",
       [&] {
         ASSERT_TRUE(
             s().mark_conflict("a", bytes("mine"), "x", bytes("theirs"), "x", 2, 800, false).ok());
       },
       true},
      {"a conflict cleared", [&] { ASSERT_TRUE(s().clear_conflict("a").ok()); }, true},
      // No listing reads meta: a pull writes its cursor there every page.
      {"a meta value", [&] { ASSERT_TRUE(s().set_meta("k", "v").ok()); }, false},
      {"a meta value again", [&] { ASSERT_TRUE(s().set_meta("k", "w").ok()); }, false},
      {"a meta value removed", [&] { ASSERT_TRUE(s().delete_meta("k").ok()); }, false},

      {"a transaction rolled back",
       [&] {
         // The rollback puts the rows back, yet the stamp is still expected to move. A changed
         // stamp therefore means that the listing may differ, not that it does.
         auto tx = s().transaction();
         ASSERT_TRUE(tx.ok());
         ASSERT_TRUE(s().stage_change(patch("b", "undone", "u")).ok());
         EXPECT_EQ(stamp(), std::nullopt);  // its write could still go
         tx->rollback();
       },
       true},
      {"another connection's commit",
       [&] { exec("UPDATE records SET search_text = 'other' WHERE record_uuid = 'b'"); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Taken anew for each step, so a step is judged on its own effect and not on that of the ones
    // before it.
    const std::optional<ChangeStamp> before = stamp();
    ASSERT_TRUE(before.has_value());
    step.act();
    const std::optional<ChangeStamp> after = stamp();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after != *before, step.moves);
  }
  // The outbox emptied in one statement, which SQLite's row hook may not
  // report, still moves it.
  ASSERT_TRUE(s().stage_change(patch("b", "again", "g")).ok());
  // Read after the staging, so that only the reset can account for the difference. The staged
  // change makes sure the outbox has a row to lose.
  const std::optional<ChangeStamp> before_reset = stamp();
  ASSERT_TRUE(s().reset_account_sync().ok());
  EXPECT_NE(stamp(), before_reset);
  // Another handle on the same file never shares a stamp with this one.
  Store other = open_store();
  EXPECT_NE(other.change_stamp()->value(), stamp().value());
}

TEST_F(StoreRecordsTest, FiltersAndOrder) {
  // updated_at: c newest; a and b tie and list by uuid.
  ASSERT_TRUE(s().apply_remote(remote("b", "x", 1, 500, "Bank of Tea", false, "bank")).ok());
  ASSERT_TRUE(s().apply_remote(remote("a", "x", 1, 500, "mail box", false, "email")).ok());
  ASSERT_TRUE(s().apply_remote(remote("c", "x", 1, 900, "Äpfel 100%", false, "note")).ok());
  // Exists only in the outbox and carries the oldest time, so it must sort last among the synced
  // rows even though it was staged after them.
  ASSERT_TRUE(s().stage_change(patch("d", "x", "bank card", false, 100, "bank")).ok());

  // An empty optional means that the filter is not given. The expected uuids are in listing order,
  // so each case checks the sorting too.
  struct Case {
    std::optional<std::string_view> keyword;
    std::optional<std::string_view> kind;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"c", "a", "b", "d"}},
      {"BANK", std::nullopt, {"b", "d"}},
      {"\u3000\tbank\u00a0\n", std::nullopt, {"b", "d"}},  // Unicode white space trimmed
      {"   ", std::nullopt, {"c", "a", "b", "d"}},         // blank filters nothing
      {"", std::nullopt, {"c", "a", "b", "d"}},
      {"k o", std::nullopt, {"b"}},    // inner space kept
      {"äpfel", std::nullopt, {}},     // non-ASCII letters compared exactly
      {"ÄPFEL", std::nullopt, {"c"}},  // ASCII part folds, Ä stays exact
      {"Äpfel", std::nullopt, {"c"}},
      {"%", std::nullopt, {"c"}},  // no wildcards
      {"_", std::nullopt, {}},
      {"'); DROP TABLE records; --", std::nullopt, {}},
      {std::nullopt, "bank", {"b", "d"}},
      {std::nullopt, "Bank", {}},  // kind matched exactly
      {"card", "bank", {"d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword.value_or("<none>")) + " / " +
                 std::string(c.kind.value_or("<none>")));
    EXPECT_EQ(list_uuids(c.keyword, c.kind), c.expected);
  }
  // The count takes no filter: three synced rows and one entry known only from the outbox.
  EXPECT_EQ(*s().live_count(), 4);
}

// The listing merges the records rows with the outbox rows; it must answer
// exactly what one query over the effective records answers, row for row,
// and asked to skip payloads it leaves out only those.
TEST_F(StoreRecordsTest, ListingMatchesOneQueryOverTheEffectiveRecords) {
  const char* kinds[] = {"login", "bank", "note"};
  // Every fifth row has no search text, every ninth is a tombstone and the kinds take turns, so
  // each filter has rows to keep and rows to drop.
  for (int i = 0; i < 60; ++i) {
    // Few distinct times, so that ties within and across the tables abound.
    ASSERT_TRUE(s().apply_remote(remote(uuid_n(i), "payload " + std::to_string(i), i + 1,
                                        1000 + (i % 7) * 10, i % 5 == 0 ? "" : "Text " + uuid_n(i),
                                        i % 9 == 0, kinds[i % 3]))
                    .ok());
  }
  // Every fourth synced row gets a change that differs in kind, and often in time or deletion. Row
  // 36 is a synced login tombstone whose change is a live bank entry, so a filter applied to the
  // synced values would wrongly leave it out.
  for (int i = 0; i < 60; i += 4) {
    ASSERT_TRUE(s().stage_change(patch(uuid_n(i), "edit " + std::to_string(i), "edited text",
                                       i % 8 == 0, 1000 + (i % 5) * 10, kinds[(i + 1) % 3]))
                    .ok());
  }
  // These uuids have no synced row, so they must list with version 0. Of the ten, 102, 105 and 108
  // are deletions.
  for (int i = 100; i < 110; ++i) {
    ASSERT_TRUE(s().stage_change(patch(uuid_n(i), "new", "New " + std::to_string(i), i % 3 == 0,
                                       1000 + (i % 4) * 10, kinds[i % 3]))
                    .ok());
  }

  // The first half takes records without an outbox row. The second takes each outbox row, with the
  // synced version or 0 and the state forced to dirty. Both filters stand outside the union, so
  // they judge the effective values and not a synced copy that a change covers. A NULL for ?2 or
  // ?3 switches that filter off.
  constexpr const char* kReference =
      "SELECT record_uuid, kind, payload_blob, version, updated_at, deleted, sync_state,"
      " search_text, local_hash FROM ("
      " SELECT r.record_uuid AS record_uuid, r.kind AS kind, r.payload_blob AS payload_blob,"
      " r.version AS version, r.updated_at AS updated_at, r.deleted AS deleted,"
      " r.sync_state AS sync_state, r.search_text AS search_text, r.local_hash AS local_hash"
      " FROM records r"
      " WHERE NOT EXISTS (SELECT 1 FROM outbox o WHERE o.record_uuid = r.record_uuid)"
      " UNION ALL"
      " SELECT o.record_uuid, o.kind, o.payload_blob, COALESCE(r.version, 0), o.updated_at,"
      " o.deleted, 'dirty', o.search_text, o.local_hash"
      " FROM outbox o LEFT JOIN records r ON r.record_uuid = o.record_uuid"
      ") WHERE (?1 <> 0 OR deleted = 0)"
      " AND (?2 IS NULL OR kind = ?2)"
      " AND (?3 IS NULL OR instr(lower(search_text), lower(?3)) > 0)"
      " ORDER BY updated_at DESC, record_uuid ASC";
  auto reference = sqlite::Statement::prepare(raw().get(), kReference);
  ASSERT_TRUE(reference.ok());

  struct Case {
    std::optional<std::string_view> keyword;
    std::optional<std::string_view> kind;
    bool include_deleted;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {std::nullopt, std::nullopt, false},
      {"TEXT", std::nullopt, false},
      {"edited", std::nullopt, true},
      {std::nullopt, "bank", true},
      {"new", "note", false},
      {"nothing like it", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword.value_or("<none>")) + " / " +
                 std::string(c.kind.value_or("<none>")) + (c.include_deleted ? " / all" : ""));
    std::vector<LocalRecord> expected;
    ASSERT_TRUE(reference->bind_bool(1, c.include_deleted).ok());
    ASSERT_TRUE(reference->bind_optional_text(2, c.kind).ok());
    ASSERT_TRUE(reference->bind_optional_text(3, c.keyword).ok());
    for (;;) {
      auto row = reference->step();
      ASSERT_TRUE(row.ok());
      if (!*row) break;
      LocalRecord r;
      // Columns are read by position, so these indexes must follow the order of the select list in
      // kReference.
      r.record_uuid = reference->column_text(0);
      r.kind = reference->column_text(1);
      r.payload_blob = reference->column_blob(2);
      r.version = reference->column_int64(3);
      r.updated_at = reference->column_int64(4);
      r.deleted = reference->column_bool(5);
      r.sync_state = parse_sync_state(reference->column_text(6));
      r.search_text = reference->column_text(7);
      r.local_hash = reference->column_text(8);
      expected.push_back(std::move(r));
    }
    // Needed before the next case can bind its values to the same statement.
    reference->reset();
    auto listed = s().list_records(c.keyword, c.kind, c.include_deleted);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(*listed, expected);

    // Visited in the same order with the same values, rows of both tables,
    // a payload asked for twice the same.
    std::vector<LocalRecord> visited;
    auto visit =
        s().visit_records(c.keyword, c.kind, c.include_deleted, [&](const RecordView& row) {
          // to_record gives a LocalRecord to keep, so the whole sequence can be compared once the
          // visit is over. The payload is then asked of the same row a second time.
          visited.push_back(row.to_record());
          EXPECT_TRUE(std::ranges::equal(row.payload(), visited.back().payload_blob));
        });
    ASSERT_TRUE(visit.ok());
    EXPECT_EQ(visited, expected);
  }
  // Two empty listings would also be equal, so this makes sure that the comparisons had rows to
  // work on.
  EXPECT_FALSE(s().list_records(std::nullopt, std::nullopt, true)->empty());
}

// A rebuild walks the records without a search text a batch at a time: the
// batches, joined, are the listing's records with an empty text, in order.
TEST_F(StoreRecordsTest, RecordsWithoutSearchTextComeInBatchesInListingOrder) {
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(s().apply_remote(remote(uuid_n(i), "p", 1, 1000 + (i % 4) * 10,
                                        i % 3 == 0 ? "has text" : "", i % 7 == 0))
                    .ok());
  }
  // An overlay with a text over a row without one, an overlay without a text
  // over a row with one, and a change with no synced row.
  ASSERT_TRUE(s().stage_change(patch(uuid_n(1), "e", "now indexed", false, 1010)).ok());
  // Changes which rows qualify: 1 drops out because its change has a text, 3 comes in because its
  // change has none, and 40 comes in from the outbox alone.
  ASSERT_TRUE(s().stage_change(patch(uuid_n(3), "e", "", false, 1020)).ok());
  ASSERT_TRUE(s().stage_change(patch(uuid_n(40), "e", "", true, 1010)).ok());

  auto listed = s().list_records(std::nullopt, std::nullopt, true);
  ASSERT_TRUE(listed.ok());
  std::vector<LocalRecord> expected;
  for (LocalRecord& r : *listed) {
    if (r.search_text.empty()) expected.push_back(std::move(r));
  }
  // Twenty of the thirty synced rows lack a text, and the three changes make that 20 - 1 + 1 + 1 =
  // 21.
  ASSERT_GT(expected.size(), 10u);
  // For 21 records, a batch of 1 puts a boundary inside every group of equal times, 2 ends on a
  // short batch, 7 divides evenly and 200 takes them all at once.
  for (std::size_t batch : {1u, 2u, 7u, 200u}) {
    SCOPED_TRACE(batch);
    std::vector<LocalRecord> walked;
    // No position yet means the walk starts at the top of the listing.
    std::optional<ListingPosition> at;
    for (;;) {
      auto next = s().records_without_search_text(at, batch);
      ASSERT_TRUE(next.ok());
      ASSERT_LE(next->size(), batch);
      // The walk ends on an empty batch and not on a short one, so with batches of 7 a fourth call
      // is needed after three full ones.
      if (next->empty()) break;
      // Must be set before the loop below moves the rows out, which would leave the last uuid
      // unspecified. The position needs both time and uuid: many rows share a time, and with the
      // time alone a batch that ends among them would skip or repeat the others.
      at = ListingPosition{next->back().updated_at, next->back().record_uuid};
      for (LocalRecord& r : *next)
        walked.push_back(std::move(r));
    }
    EXPECT_EQ(walked, expected);
  }
}

TEST_F(StoreRecordsTest, ThreeEditsKeepOneOutboxIdentity) {
  ASSERT_TRUE(s().stage_change(patch("other", "o")).ok());
  ASSERT_TRUE(s().apply_remote(remote("a", "server", 7)).ok());
  ASSERT_TRUE(s().stage_change(patch("a", "edit-1", "one", false, 10)).ok());
  auto first = *s().pending_change("a");
  ASSERT_TRUE(first.has_value());
  // The base version is copied from the synced row when the first change is staged.
  EXPECT_EQ(first->base_version, 7);
  ASSERT_TRUE(s().apply_remote(remote("a", "server-newer", 8)).ok());  // ignored: pending
  ASSERT_TRUE(s().stage_change(patch("a", "edit-2", "two", false, 20)).ok());
  ASSERT_TRUE(s().stage_change(patch("a", "edit-3", "three", true, 30, "note")).ok());

  EXPECT_EQ(*s().pending_count(), 2);
  auto last = *s().pending_change("a");
  ASSERT_TRUE(last.has_value());
  // The same id shows that later edits rewrite the queued row in place. Since the queue is ordered
  // by id, an edited entry keeps its turn.
  EXPECT_EQ(last->id, first->id);
  // Still 7, because the remote copy at version 8 was ignored while the change waited. Moving the
  // base to 8 would claim that the edit was made on a copy this store never took.
  EXPECT_EQ(last->base_version, 7);
  EXPECT_EQ(last->payload_blob, bytes("edit-3"));
  EXPECT_EQ(last->kind, "note");
  EXPECT_EQ(last->search_text, "three");
  EXPECT_TRUE(last->deleted);
  EXPECT_EQ(last->updated_at, 30);
  EXPECT_EQ(last->local_hash, content_hash(bytes("edit-3")));
  EXPECT_GE(last->created_at, first->created_at);
  auto rec = *s().get_record("a");
  // The records row keeps the last synced payload and version; staging touches only its state.
  EXPECT_EQ(rec->payload_blob, bytes("server"));
  EXPECT_EQ(rec->version, 7);
  EXPECT_EQ(rec->sync_state, SyncState::Dirty);
  // Push order stays the order of first staging.
  auto queue = *s().pending_changes(200);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].record_uuid, "other");
  EXPECT_EQ(queue[1].record_uuid, "a");
}

TEST_F(StoreRecordsTest, StagingWithoutTimeUsesNow) {
  // The clock is read on both sides of the call, and the bounds include equality because all the
  // readings may give the same value.
  const std::int64_t before = sync::now();
  ASSERT_TRUE(s().stage_change(patch("a", "x")).ok());
  const std::int64_t after = sync::now();
  auto e = *s().pending_change("a");
  EXPECT_GE(e->updated_at, before);
  EXPECT_LE(e->updated_at, after);
  EXPECT_GE(e->created_at, before);
  EXPECT_LE(e->created_at, after);
}

TEST_F(StoreRecordsTest, StagingAConflictKeepsItsState) {
  ASSERT_TRUE(s().apply_remote(remote("a", "x", 3)).ok());
  ASSERT_TRUE(s().stage_change(patch("a", "mine")).ok());
  ASSERT_TRUE(
      s().mark_conflict("a", bytes("mine"), "login", bytes("theirs"), "login", 4, 9, false).ok());
  EXPECT_EQ((*s().get_record("a"))->sync_state, SyncState::Conflict);
  ASSERT_TRUE(s().stage_change(patch("a", "again")).ok());
  EXPECT_EQ((*s().get_record("a"))->sync_state, SyncState::Conflict);
  // The two views differ here: the records row stays in conflict, while the listing shows the
  // newly queued change, which always reads as dirty.
  EXPECT_EQ(listed("a")->sync_state, SyncState::Dirty);
  // mark_conflict had emptied the queue for a, so this is a new row. Its base is the synced
  // version 3, not the server's 4 that the conflict holds.
  EXPECT_EQ((*s().pending_change("a"))->base_version, 3);
}

TEST_F(StoreRecordsTest, ApplyPushedComparesTheHash) {
  ASSERT_TRUE(s().apply_remote(remote("a", "server", 3, 100, "s")).ok());
  ASSERT_TRUE(s().stage_change(patch("a", "pushed", "p", true, 200, "note")).ok());
  const std::string pushed = content_hash(bytes("pushed"));

  // Staged again while the push was under way: only the base moves.
  ASSERT_TRUE(s().stage_change(patch("a", "newer", "n", false, 300)).ok());
  const auto queued_before = *s().pending_change("a");
  // The queue now holds "newer", whose hash is not the pushed one, so the row has to stay.
  // Removing it would lose the edit made during the push.
  ASSERT_TRUE(s().apply_pushed("a", 4, pushed).ok());
  auto queued = *s().pending_change("a");
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->base_version, 4);
  // The copy from before the call with only its base changed, so that a change to any other column
  // would be noticed.
  auto expected_queued = *queued_before;
  expected_queued.base_version = 4;
  EXPECT_EQ(*queued, expected_queued);
  EXPECT_EQ((*s().get_record("a"))->payload_blob, bytes("server"));
  EXPECT_EQ((*s().get_record("a"))->version, 3);

  // Equal hash: the outbox row moves into records.
  ASSERT_TRUE(s().apply_pushed("a", 5, content_hash(bytes("newer"))).ok());
  EXPECT_FALSE(s().pending_change("a")->has_value());
  // The version, 5, comes from the push and the rest from the queued row. That includes the kind:
  // it is login again, because the second staging replaced the earlier note.
  LocalRecord expected{"a",
                       "login",
                       bytes("newer"),
                       5,
                       300,
                       false,
                       SyncState::Synced,
                       "n",
                       content_hash(bytes("newer"))};
  EXPECT_EQ(**s().get_record("a"), expected);

  // No outbox row: nothing changes.
  const std::string before = dump();
  // The first call repeats an acceptance for an entry whose change has already moved, and the
  // second names a uuid the store has never seen. Both succeed without writing, so a repeated
  // answer does no harm.
  ASSERT_TRUE(s().apply_pushed("a", 6, content_hash(bytes("newer"))).ok());
  ASSERT_TRUE(s().apply_pushed("nobody", 1, pushed).ok());
  EXPECT_EQ(dump(), before);
}

TEST_F(StoreRecordsTest, ApplyRemote) {
  // Staged before the remote copy arrives, so that copy is ignored and no records row appears.
  ASSERT_TRUE(s().stage_change(patch("a", "mine")).ok());
  ASSERT_TRUE(s().apply_remote(remote("a", "theirs", 2)).ok());
  EXPECT_FALSE(s().get_record("a")->has_value());

  ASSERT_TRUE(s().apply_remote(remote("b", "v1", 1)).ok());
  ASSERT_TRUE(s().stage_change(patch("b", "mine")).ok());
  ASSERT_TRUE(
      s().mark_conflict("b", bytes("mine"), "login", bytes("v2"), "login", 2, 5, false).ok());
  // Filing the conflict took the change for b out of the queue, so nothing holds this copy back.
  // It replaces the whole row and sets it to synced, yet the conflict stays open until it is
  // cleared.
  ASSERT_TRUE(s().apply_remote(remote("b", "v3", 3, 77, "t", true, "note")).ok());
  LocalRecord expected{
      "b", "note", bytes("v3"), 3, 77, true, SyncState::Synced, "t", content_hash(bytes("v3"))};
  EXPECT_EQ(**s().get_record("b"), expected);
  EXPECT_TRUE(s().get_conflict("b")->has_value());
}

TEST_F(StoreRecordsTest, MarkConflictTakesTheChangeOutOfTheQueue) {
  ASSERT_TRUE(s().stage_change(patch("new", "mine", "", true)).ok());
  // The call takes the server's deleted flag, the last argument, but none for this device. That
  // one is read from the queued change, so the change must still be in the outbox at this point.
  ASSERT_TRUE(
      s().mark_conflict("new", bytes("mine"), "login", bytes("srv"), "note", 4, 9, true).ok());
  EXPECT_EQ(*s().pending_count(), 0);
  // Never synced, the entry is listed by a row standing in while the
  // conflict is open: the server's copy, this device's being a deletion.
  EXPECT_EQ(list_uuids(std::nullopt, std::nullopt, true), std::vector<std::string>{"new"});
  EXPECT_EQ(*s().live_count(), 0);
  EXPECT_EQ(*s().conflict_count(), 1);
  auto c = *s().get_conflict("new");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->local_payload, bytes("mine"));
  EXPECT_EQ(c->local_kind, "login");
  EXPECT_EQ(c->server_payload, bytes("srv"));
  EXPECT_EQ(c->server_kind, "note");
  EXPECT_EQ(c->server_version, 4);
  EXPECT_EQ(c->server_updated_at, 9);
  EXPECT_TRUE(c->server_deleted);
  EXPECT_TRUE(c->local_deleted);  // the queued change was a deletion
  EXPECT_GT(c->detected_at, 0);

  // A later conflict of the same uuid replaces every column.
  ASSERT_TRUE(s().stage_change(patch("new", "mine-2")).ok());
  ASSERT_TRUE(
      s().mark_conflict("new", bytes("mine-2"), "wifi", bytes("srv-2"), "wifi", 5, 10, false).ok());
  c = *s().get_conflict("new");
  EXPECT_EQ(c->local_payload, bytes("mine-2"));
  EXPECT_FALSE(c->local_deleted);
  EXPECT_FALSE(c->server_deleted);
  EXPECT_EQ(*s().conflict_count(), 1);
  EXPECT_FALSE(s().get_conflict("none")->has_value());

  ASSERT_TRUE(s().clear_conflict("new").ok());
  EXPECT_EQ(*s().conflict_count(), 0);
}

TEST_F(StoreRecordsTest, ConflictsListByDetectionTime) {
  for (const char* u : {"z", "m", "a"}) {
    ASSERT_TRUE(s().mark_conflict(u, bytes("l"), "login", bytes("s"), "login", 1, 1, false).ok());
  }
  // The times are set by hand so that the result does not hang on the clock. The entries were
  // filed as z, m, a; with z at 5 and the others tied at 7, the uuid decides and gives z, a, m.
  exec("UPDATE conflicts SET detected_at = 5 WHERE record_uuid = 'z';");
  exec("UPDATE conflicts SET detected_at = 7 WHERE record_uuid IN ('m', 'a');");
  auto all = s().list_conflicts();
  ASSERT_TRUE(all.ok());
  std::vector<std::string> order;
  for (const auto& c : *all)
    order.push_back(c.record_uuid);
  EXPECT_EQ(order, (std::vector<std::string>{"z", "a", "m"}));
}

TEST_F(StoreRecordsTest, EmptyBlobsRoundTrip) {
  ASSERT_TRUE(s().stage_change(patch("a", "")).ok());
  EXPECT_EQ((*s().pending_change("a"))->payload_blob, Blob{});
  EXPECT_EQ((*s().pending_change("a"))->local_hash, content_hash({}));
  // An empty payload has a hash like any other, and it must match for the change to move into
  // records.
  ASSERT_TRUE(s().apply_pushed("a", 1, content_hash({})).ok());
  EXPECT_EQ((*s().get_record("a"))->payload_blob, Blob{});
  ASSERT_TRUE(s().apply_remote(remote("b", "", 1)).ok());
  EXPECT_EQ((*s().get_record("b"))->payload_blob, Blob{});
  ASSERT_TRUE(s().mark_conflict("c", {}, "login", {}, "login", 1, 1, false).ok());
  EXPECT_EQ((*s().get_conflict("c"))->local_payload, Blob{});
  EXPECT_EQ((*s().get_conflict("c"))->server_payload, Blob{});
  // Stored as zero-length blobs, not NULL and not text.
  EXPECT_EQ(query_text("SELECT typeof(payload_blob) FROM records WHERE record_uuid = 'a'"), "blob");
  EXPECT_EQ(query_text("SELECT typeof(local_payload) || typeof(server_payload) FROM conflicts"),
            "blobblob");
  // An empty search text stays an empty text too.
  EXPECT_EQ(query_text("SELECT typeof(search_text) FROM records WHERE record_uuid = 'b'"), "text");
}

TEST_F(StoreRecordsTest, SearchTextRewrite) {
  ASSERT_TRUE(s().apply_remote(remote("a", "x", 1, 1, "same")).ok());
  // The result says whether a text was really changed, so writing the same one again gives false.
  EXPECT_FALSE(*s().set_search_text("a", "same"));
  EXPECT_TRUE(*s().set_search_text("a", "other"));
  EXPECT_EQ((*s().get_record("a"))->search_text, "other");
  ASSERT_TRUE(s().stage_change(patch("a", "y", "other")).ok());
  EXPECT_FALSE(*s().set_search_text("a", "other"));
  // With a change pending, the new text goes to both the outbox row and the synced row, as the
  // next two checks show.
  EXPECT_TRUE(*s().set_search_text("a", "third"));
  EXPECT_EQ((*s().pending_change("a"))->search_text, "third");
  EXPECT_EQ((*s().get_record("a"))->search_text, "third");
  // An unknown uuid is not an error, only nothing to change.
  EXPECT_FALSE(*s().set_search_text("nobody", "t"));
}

TEST_F(StoreRecordsTest, CursorAndCommitSync) {
  EXPECT_EQ(*s().sync_cursor(), 0);
  const std::int64_t before = sync::now();
  // Stores the cursor and the time of the sync in one call; the time is checked against clock
  // readings on both sides.
  ASSERT_TRUE(s().commit_sync(1234).ok());
  const std::int64_t after = sync::now();
  EXPECT_EQ(*s().sync_cursor(), 1234);
  auto m = *s().meta();
  EXPECT_EQ(m.sync_cursor, 1234);
  EXPECT_GE(m.last_sync_at, before);
  EXPECT_LE(m.last_sync_at, after);
}

TEST_F(StoreRecordsTest, PendingChangesInPushOrderUpToTheLimit) {
  // One transaction holds all 450 changes, and the first failure returns out of the lambda. The
  // numbers count down, so the order of staging is the reverse of the order of the numbers.
  ASSERT_TRUE(s().transaction([](Store& st) -> Result<void, StoreError> {
                   for (int i = 450; i > 0; --i)
                     TUQ_TRY_VOID(st.stage_change(patch(uuid_n(i), "x")));
                   return Ok{};
                 })
                  .ok());
  EXPECT_EQ(*s().pending_count(), 450);
  auto page = s().pending_changes(200);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->size(), 200u);
  for (std::size_t i = 0; i < page->size(); ++i) {
    // The page begins with number 450 and ends with 251, the first 200 that were staged.
    EXPECT_EQ((*page)[i].record_uuid, uuid_n(450 - static_cast<int>(i)));
    if (i > 0) {
      EXPECT_LT((*page)[i - 1].id, (*page)[i].id);
    }
  }
  // A limit of 0 means no rows, not an unlimited page.
  EXPECT_TRUE(s().pending_changes(0)->empty());
}

TEST_F(StoreRecordsTest, CountsAndSmallOperations) {
  ASSERT_TRUE(s().apply_remote(remote("a", "x", 1)).ok());
  ASSERT_TRUE(s().apply_remote(remote("b", "x", 1)).ok());
  ASSERT_TRUE(s().stage_change(patch("b", "y")).ok());  // records dirty + outbox: counted once
  ASSERT_TRUE(s().stage_change(patch("c", "z")).ok());
  // Marks a as dirty without queueing a change. The three uuids now cover each way to count as
  // dirty: by state alone, by both, and by an outbox row alone.
  ASSERT_TRUE(s().set_sync_state("a", SyncState::Dirty).ok());
  EXPECT_EQ(*s().dirty_count(), 3);
  EXPECT_EQ(*s().dirty_uuids(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*s().live_count(), 3);

  ASSERT_TRUE(s().set_base_version("c", 9).ok());
  EXPECT_EQ((*s().pending_change("c"))->base_version, 9);
  // With no synced row behind it, c is gone altogether once its change is dropped.
  ASSERT_TRUE(s().drop_pending("c").ok());
  EXPECT_FALSE(s().pending_change("c")->has_value());
  ASSERT_TRUE(s().set_sync_state("a", SyncState::Synced).ok());
  // Setting a back to synced and dropping c leaves only b, which still has its queued change.
  EXPECT_EQ(*s().dirty_uuids(), (std::vector<std::string>{"b"}));
}

}  // namespace
}  // namespace tuq::store
