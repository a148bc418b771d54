/*
 * Exercises a sync round end to end: `SyncEngine` reads and writes an in-memory `Store` through a
 * sync-store adapter and talks to `FakeSyncApi` in place of a server. A test arranges staged local
 * changes, server records or scripted answers, runs one or more rounds, then compares the request
 * log, the pushes, the committed cursors and the final store contents. The rounds follow the order
 * state, pull pages, push batches, so many expectations pin exact request sequences and cursor
 * values. Other tests cover a poisoned store lock, edits staged from another thread, error texts
 * and the base64 codec the payloads travel in.
 */
#include "tuq/store/sync_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sync_fake_api.hpp"
#include "sync_test_util.hpp"
#include "tuq/base/diag.hpp"
#include "tuq/store/resolve.hpp"
#include "tuq/store/sync_base64.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::FakeSyncApi;
using testing::ProbeSyncStore;
using testing::stage;
using testing::text_of;
using testing::uuid_of;

// Member order matters: `direct` holds on to `store` and `probe` is built on `direct`, so they
// must be declared, and therefore constructed, in this sequence.
class SyncEngineTest : public ::testing::Test {
 protected:
  Store store = testing::open_memory_store();
  DirectSyncStore direct{store};
  ProbeSyncStore probe{direct};
  FakeSyncApi api;

  // Builds a new engine for each round, so whatever carries over between rounds has to live in the
  // store or in the fake server.
  Result<SyncSummary, SyncError> run() { return SyncEngine(probe, api).sync(); }

  // Uses EXPECT because the fatal ASSERT macros need a function returning void. A failed round is
  // reported and yields a default summary, so the calling test keeps running.
  SyncSummary run_ok() {
    auto r = run();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    return r.ok() ? *r : SyncSummary{};
  }

  // Covers pushes from the fake's whole lifetime, including refused ones, because the fake records
  // a batch before deciding on it.
  std::vector<std::size_t> push_sizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& p : api.pushes)
      sizes.push_back(p.size());
    return sizes;
  }
};

// Fills the server as another device would.
void fill_server(FakeSyncApi& api, int n) {
  // Every put takes the next server sequence, so on a fresh server uuid_of(i) lands at sequence i
  // + 1 with version 1. Tests derive their expected cursors from this.
  for (int i = 0; i < n; ++i)
    api.put(uuid_of(i), "login", blob("server " + std::to_string(i)));
}

TEST_F(SyncEngineTest, NothingChangedIsOneRequestAndOneLine) {
  fill_server(api, 3);
  run_ok();
  // Drops the first round's requests so that the log below shows the second round alone.
  api.log.clear();

  std::vector<std::string> lines;
  diag::set_sink([&](std::string_view l) { lines.emplace_back(l); });
  const SyncSummary s = run_ok();
  // The sink captures `lines` by reference, so it has to be removed before the test returns.
  diag::set_sink({});

  EXPECT_EQ(api.log, (std::vector<std::string>{"state"}));
  // The 3 is the cursor left by the first round. It equals the server sequence after three puts,
  // which together with an empty outbox makes this round a no-op.
  EXPECT_EQ(s, (SyncSummary{0, 0, 0, 3, true}));
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{"[tuq-sync] 服务端序号 3 没变，本地也没有待推 —— 什么都不做"}));
}

TEST_F(SyncEngineTest, SameSequenceWithQueuedChangePullsThenPushes) {
  stage(store, uuid_of(1), "mine");
  const SyncSummary s = run_ok();
  // Server sequence and local cursor are both 0 here, yet the pull still happens: the queued
  // change alone rules out the no-op path.
  EXPECT_EQ(api.log, (std::vector<std::string>{"state", "pull 0 200", "push 1"}));
  // The push raises the server sequence to 1, but the summary's cursor stays at 0. Only pulling
  // moves the cursor, so the device's own change is still ahead of it.
  EXPECT_EQ(s, (SyncSummary{0, 1, 0, 0, false}));
  auto rec = testing::record(store, uuid_of(1));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->version, 1);
  EXPECT_EQ(rec->sync_state, SyncState::Synced);
  EXPECT_EQ(store.pending_count().value(), 0);
}

TEST_F(SyncEngineTest, PullCommitsEveryPageCursor) {
  fill_server(api, 450);
  const SyncSummary s = run_ok();
  // With a page limit of 200, the pages end at sequences 200, 400 and 450. Each cursor is the
  // sequence of the last record on its page, and it is committed before the next page is
  // requested.
  EXPECT_EQ(probe.page_cursors, (std::vector<std::int64_t>{200, 400, 450}));
  EXPECT_EQ(s.pulled, 450u);
  EXPECT_EQ(s.cursor, 450);
  EXPECT_EQ(api.log,
            (std::vector<std::string>{"state", "pull 0 200", "pull 200 200", "pull 400 200"}));
  EXPECT_EQ(store.live_count().value(), 450);
}

TEST_F(SyncEngineTest, EmptyPageWithMoreToFollowStillCommitsItsCursor) {
  // Two entries changed again and again: nothing is left at or below 5.
  fill_server(api, 2);
  // The first two puts took sequences 1 and 2, and these five take 3 to 7. Each rewrite moves a
  // record to its new sequence, so only 6 (uuid 1) and 7 (uuid 0) remain.
  for (int i = 0; i < 5; ++i)
    api.put(uuid_of(i % 2), "login", blob("again " + std::to_string(i)));
  api.scripted_pull.push_back(PullResponse{{}, true, 5, 7});
  run_ok();
  // The 5 comes from the empty scripted page and the 7 from the real page that follows it.
  EXPECT_EQ(probe.page_cursors, (std::vector<std::int64_t>{5, 7}));
  EXPECT_EQ(api.log[2], "pull 5 200");
}

TEST_F(SyncEngineTest, PulledRecordWithQueuedChangeCountsButLeavesRecordAlone) {
  api.put(uuid_of(1), "login", blob("theirs"));
  stage(store, uuid_of(1), "mine");
  api.scripted_push.push_back(PushResponse{{}, {}, 0});  // stop before the push settles anything
  auto r = run();
  ASSERT_FALSE(r.ok());
  // The server copy was pulled, but the queued change keeps it from being written as a record. The
  // edit itself must also survive untouched, as the next check shows.
  EXPECT_FALSE(testing::record(store, uuid_of(1)));
  EXPECT_EQ(text_of(testing::queued(store, uuid_of(1))->payload_blob), "mine");
}

TEST_F(SyncEngineTest, OutboxGoesOutInBatchesOfTwoHundred) {
  struct Case {
    int queued;
    std::vector<std::size_t> batches;
  };
  // 201 changes need a second batch for the one left over, and an empty outbox must send no push
  // request at all.
  const Case cases[] = {{0, {}}, {1, {1}}, {200, {200}}, {201, {200, 1}}, {450, {200, 200, 50}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queued);
    // Each case needs its own store and server, or records and queue entries from the previous
    // size would change the batch counts.
    Store local = testing::open_memory_store();
    DirectSyncStore s{local};
    FakeSyncApi server;
    for (int i = 0; i < c.queued; ++i)
      stage(local, uuid_of(i), "edit " + std::to_string(i));
    // Without this record the case with 0 queued changes would stop after the state request. The
    // uuid lies far above the staged range (at most 449), so it cannot collide with a pushed
    // change.
    server.put(uuid_of(100000), "login", blob("so the round is not a no-op"));
    auto r = SyncEngine(s, server).sync();
    ASSERT_TRUE(r.ok());
    std::vector<std::size_t> sizes;
    for (const auto& p : server.pushes)
      sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.batches);
    EXPECT_EQ(r->pushed, static_cast<std::uint64_t>(c.queued));
    EXPECT_EQ(local.pending_count().value(), 0);
    // Oldest first: the first batch starts with the first staged change.
    if (c.queued > 0) {
      EXPECT_EQ(server.pushes[0][0].record_uuid, uuid_of(0));
    }
  }
}

TEST_F(SyncEngineTest, ChangeEditedDuringPushStaysQueuedOnAcceptedVersionAndGoesOutNext) {
  stage(store, uuid_of(1), "first");
  bool edited = false;
  // The fake calls this after applying the push but before the engine sees the answer, so the
  // second edit arrives while the first is in flight.
  api.before_push_answer = [&](const std::vector<RecordChange>&) {
    // `std::exchange` returns the old flag, so only the first push stages an edit. Otherwise every
    // push would queue another one for the next.
    if (std::exchange(edited, true)) return;
    stage(store, uuid_of(1), "second");
  };
  const SyncSummary s = run_ok();
  ASSERT_EQ(api.pushes.size(), 2u);
  // The first push went out on base 0 and was accepted as version 1. The newer edit must be
  // rebased onto that version, or the server would refuse it as stale.
  EXPECT_EQ(api.pushes[1][0].base_version, 1);
  EXPECT_EQ(decode_base64(api.pushes[1][0].payload).value(), blob("second"));
  EXPECT_EQ(s.pushed, 2u);
  EXPECT_EQ(text_of(testing::record(store, uuid_of(1))->payload_blob), "second");
  EXPECT_EQ(testing::record(store, uuid_of(1))->version, 2);
  EXPECT_EQ(api.records().at(uuid_of(1)).version, 2);
}

TEST_F(SyncEngineTest, ConflictAnswerFilesBothAndTheRestStillGoesOut) {
  // uuid 1: pulled at v1, changed on the server to v2, edited here on v1.
  api.put(uuid_of(1), "login", blob("server v1"));
  // Brings version 1 into the local store, so that the edit staged below is based on 1 while the
  // server moves on to 2.
  run_ok();
  api.put(uuid_of(1), "login", blob("server v2"));
  stage(store, uuid_of(1), "mine on v1");
  // uuid 2: known here at v3 but gone from the server: refused without a copy.
  ASSERT_TRUE(
      store.apply_remote(RemoteRecord{uuid_of(2), "note", blob("old"), 3, 5, false, ""}).ok());
  // The server has no record for this uuid and so counts its version as 0. Base 3 does not match,
  // and the refusal has no server copy to attach.
  stage(store, uuid_of(2), "mine on v3", false, "note");
  stage(store, uuid_of(3), "new one");

  const SyncSummary s = run_ok();
  // The fake refuses a batch whole when any base is stale, so the first push of 3 applied nothing.
  // The two refused changes are filed as conflicts and the remaining one is sent again by itself.
  EXPECT_EQ(push_sizes(), (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(s.conflicts, 2u);
  EXPECT_EQ(s.pushed, 1u);
  // Filing a conflict takes the change out of the outbox; the local edit lives on in the conflict
  // entry.
  EXPECT_EQ(store.pending_count().value(), 0);

  auto c1 = testing::conflict(store, uuid_of(1));
  ASSERT_TRUE(c1);
  EXPECT_EQ(text_of(c1->local_payload), "mine on v1");
  EXPECT_EQ(text_of(c1->server_payload), "server v2");
  EXPECT_EQ(c1->server_version, 2);
  EXPECT_FALSE(c1->server_deleted);
  EXPECT_EQ(testing::record(store, uuid_of(1))->sync_state, SyncState::Conflict);

  auto c2 = testing::conflict(store, uuid_of(2));
  ASSERT_TRUE(c2);
  EXPECT_EQ(text_of(c2->local_payload), "mine on v3");
  EXPECT_EQ(c2->local_kind, "note");
  // A refusal without a server copy is filed as a server-side deletion, with empty or zero values
  // in the other server fields.
  EXPECT_TRUE(c2->server_payload.empty());
  EXPECT_EQ(c2->server_kind, "");
  EXPECT_EQ(c2->server_version, 0);
  EXPECT_EQ(c2->server_updated_at, 0);
  EXPECT_TRUE(c2->server_deleted);

  EXPECT_EQ(api.records().at(uuid_of(3)).version, 1);
}

TEST_F(SyncEngineTest, LostPushAnswerIsSettledAsAcceptedNotAsConflict) {
  stage(store, uuid_of(1), "mine");
  api.lose_answers = 1;
  auto first = run();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().kind(), SyncError::Kind::Retryable);
  EXPECT_EQ(api.records().at(uuid_of(1)).version, 1);  // the server did take it

  // The server already holds this edit as version 1 while the queued change is based on 0, so a
  // plain version comparison would call it stale. The round has to recognise the content as its
  // own and count it as pushed.
  const SyncSummary s = run_ok();
  EXPECT_EQ(s.conflicts, 0u);
  EXPECT_EQ(s.pushed, 1u);
  EXPECT_EQ(store.conflict_count().value(), 0);
  EXPECT_EQ(store.pending_count().value(), 0);
  auto rec = testing::record(store, uuid_of(1));
  EXPECT_EQ(rec->version, 1);
  EXPECT_EQ(rec->sync_state, SyncState::Synced);
  EXPECT_EQ(text_of(rec->payload_blob), "mine");
}

// Each case ends with what the store and the round must show.
struct MendCase {
  // Shown through SCOPED_TRACE, so a failure inside the shared loop names its case.
  const char* name;
  // Runs before the single round of the case. It may queue scripted answers and also install hooks
  // that fire in the middle of the round.
  std::function<void(Store&, FakeSyncApi&, ProbeSyncStore&)> arrange;
  // An empty value means the round has to succeed.
  std::optional<std::string> error;  // display text of a failed round
  std::function<void(Store&, FakeSyncApi&)> check;
};

TEST_F(SyncEngineTest, MendedFaultsTable) {
  const std::vector<MendCase> cases = {
      {"edit staged while its conflict is filed survives",
       [](Store& st, FakeSyncApi& a, ProbeSyncStore& p) {
         a.put(uuid_of(1), "login", blob("theirs"));  // v1 on the server
         stage(st, uuid_of(1), "mine");               // based on 0: refused
         // The flag lives inside the stored closure, hence `mutable`. On the first attempt to file
         // the conflict a newer edit slips in, so filing the older payload and clearing the queue
         // entry would lose that edit.
         p.before_mark_conflict = [&st, done = false](const std::string& uuid) mutable {
           if (!std::exchange(done, true)) stage(st, uuid, "mine, edited again");
         };
       },
       std::nullopt,
       [](Store& st, FakeSyncApi&) {
         // Filed at last with the newest edit; nothing was dropped.
         auto c = testing::conflict(st, uuid_of(1));
         ASSERT_TRUE(c);
         EXPECT_EQ(text_of(c->local_payload), "mine, edited again");
         EXPECT_EQ(st.pending_count().value(), 0);
       }},
      {"acceptance of a uuid outside the batch changes nothing",
       [](Store& st, FakeSyncApi& a, ProbeSyncStore&) {
         stage(st, uuid_of(1), "in the batch");
         // The answer accepts uuid 1, which was sent, and uuid 2, which was not. Scripted answers
         // bypass the fake's records, so nothing is stored on the server by this push.
         a.scripted_push.push_back(PushResponse{{{uuid_of(1), 1}, {uuid_of(2), 7}}, {}, 1});
         // Stages uuid 2 while the batch is in flight, so the stray acceptance finds a real queue
         // entry it could wrongly settle or rebase.
         a.before_push_answer = [&st, done = false](const std::vector<RecordChange>&) mutable {
           if (!std::exchange(done, true)) stage(st, uuid_of(2), "staged during the push");
         };
       },
       std::nullopt,
       [](Store&, FakeSyncApi& a) {
         ASSERT_EQ(a.pushes.size(), 2u);
         EXPECT_EQ(a.pushes[1][0].record_uuid, uuid_of(2));
         EXPECT_EQ(a.pushes[1][0].base_version, 0);  // not rebased onto 7
         EXPECT_EQ(a.records().at(uuid_of(2)).version, 1);
       }},
      {"page promising more without moving the cursor",
       [](Store&, FakeSyncApi& a, ProbeSyncStore&) {
         a.put(uuid_of(1), "login", blob("x"));
         // Says there is more, but returns cursor 0 for a pull that started at 0. Following it
         // would request the same page forever, so the round has to stop after one pull.
         a.scripted_pull.push_back(PullResponse{{}, true, 0, 1});
       },
       "同步失败：服务端说还有下一页，但给的游标 0 没有越过本地游标 0 —— 协议对不上，停手",
       [](Store& st, FakeSyncApi& a) {
         EXPECT_EQ(a.log, (std::vector<std::string>{"state", "pull 0 200"}));
         EXPECT_EQ(st.sync_cursor().value(), 0);
       }},
      {"2xx naming only uuids outside the batch",
       [](Store& st, FakeSyncApi& a, ProbeSyncStore&) {
         stage(st, uuid_of(1), "mine");
         // The only accepted uuid was never sent, so this counts as no progress. Pushing again
         // would repeat the same batch.
         a.scripted_push.push_back(PushResponse{{{uuid_of(9), 4}}, {}, 1});
       },
       "同步失败：推送的回应没有接受这一批里的任何一条改动 —— 协议对不上，停手",
       [](Store& st, FakeSyncApi& a) {
         EXPECT_EQ(a.pushes.size(), 1u);
         EXPECT_EQ(testing::queued(st, uuid_of(1))->base_version, 0);
       }},
      {"2xx with conflicts only",
       [](Store& st, FakeSyncApi& a, ProbeSyncStore&) {
         stage(st, uuid_of(1), "mine");
         a.scripted_push.push_back(PushResponse{{}, {{uuid_of(1), std::nullopt}}, 1});
       },
       "同步失败：推送的回应没有接受这一批里的任何一条改动 —— 协议对不上，停手",
       [](Store& st, FakeSyncApi& a) {
         EXPECT_EQ(a.pushes.size(), 1u);
         EXPECT_TRUE(testing::queued(st, uuid_of(1)));
       }},
      {"2xx with nothing at all",
       [](Store& st, FakeSyncApi& a, ProbeSyncStore&) {
         stage(st, uuid_of(1), "mine");
         a.scripted_push.push_back(PushResponse{{}, {}, 1});
       },
       "同步失败：服务端既没有接受也没有拒绝任何一条改动",
       [](Store& st, FakeSyncApi&) { EXPECT_TRUE(testing::queued(st, uuid_of(1))); }},
      {"409 with an empty list",
       [](Store& st, FakeSyncApi& a, ProbeSyncStore&) {
         stage(st, uuid_of(1), "mine");
         // An empty conflict list gives the engine nothing to take off the outbox, so a retry
         // would send the same batch again.
         a.scripted_push.push_back(fail(SyncError::conflict({})));
       },
       "同步失败：服务端报了 0 条冲突，但本地一条都没被摘下来 —— 协议对不上，停手",
       [](Store& st, FakeSyncApi&) { EXPECT_TRUE(testing::queued(st, uuid_of(1))); }},
      {"409 repeating a filed conflict keeps its local side",
       [](Store& st, FakeSyncApi& a, ProbeSyncStore&) {
         a.put(uuid_of(1), "login", blob("theirs"));
         stage(st, uuid_of(1), "mine");
         stage(st, uuid_of(2), "other");
         stage(st, uuid_of(3), "goes out in the next batch");
         // The first answer files uuids 1 and 2, which leaves uuid 3 for the second batch. The
         // second answer names only uuid 1, already off the outbox, so nothing is removed and the
         // round fails. The repeats carry no server copy and must not replace the stored "theirs".
         ServerRecord theirs = a.records().at(uuid_of(1));
         // Twice in one answer, then again in the next (as a second round
         // that pushed the same change would hear).
         a.scripted_push.push_back(fail(SyncError::conflict(
             {{{uuid_of(1), theirs}, {uuid_of(1), std::nullopt}, {uuid_of(2), std::nullopt}}, 1})));
         a.scripted_push.push_back(fail(SyncError::conflict({{{uuid_of(1), std::nullopt}}, 1})));
       },
       "同步失败：服务端报了 1 条冲突，但本地一条都没被摘下来 —— 协议对不上，停手",
       [](Store& st, FakeSyncApi&) {
         auto c = testing::conflict(st, uuid_of(1));
         ASSERT_TRUE(c);
         EXPECT_EQ(text_of(c->local_payload), "mine");
         EXPECT_EQ(text_of(c->server_payload), "theirs");
       }},
      {"conflict carrying another record's copy",
       [](Store& st, FakeSyncApi& a, ProbeSyncStore&) {
         a.put(uuid_of(2), "login", blob("someone else"));
         stage(st, uuid_of(1), "mine");
         // The entry names uuid 1 but carries the record of uuid 2. Neither may be filed: the
         // change stays queued, and no conflict appears under the other uuid.
         a.scripted_push.push_back(
             fail(SyncError::conflict({{{uuid_of(1), a.records().at(uuid_of(2))}}, 1})));
       },
       "同步失败：服务端的冲突记录 " + uuid_of(1) + " 附带的是另一条记录 " + uuid_of(2) +
           " 的副本 —— 协议对不上，停手",
       [](Store& st, FakeSyncApi&) {
         EXPECT_TRUE(testing::queued(st, uuid_of(1)));
         EXPECT_FALSE(testing::conflict(st, uuid_of(2)));
       }},
  };
  for (const MendCase& c : cases) {
    SCOPED_TRACE(c.name);
    Store local = testing::open_memory_store();
    DirectSyncStore direct_store{local};
    ProbeSyncStore p{direct_store};
    FakeSyncApi server;
    // Hooks and scripted answers have to be in place before the round starts, since the round runs
    // to its end in one call.
    c.arrange(local, server, p);
    auto r = SyncEngine(p, server).sync();
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().display(), *c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().display();
    }
    c.check(local, server);
  }
}

TEST_F(SyncEngineTest, UndecodablePayloadLeavesThePageUncommitted) {
  fill_server(api, 2);
  PullResponse page{{api.records().at(uuid_of(0)), api.records().at(uuid_of(1))}, false, 2, 2};
  // Only the second record is damaged. The first one decodes, yet the store must stay empty and
  // the cursor at 0, because a page is committed whole or not at all.
  page.records[1].payload = "not base64!";
  api.scripted_pull.push_back(page);
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "同步失败：服务端回了不合法的 base64");
  EXPECT_EQ(store.sync_cursor().value(), 0);
  EXPECT_EQ(store.live_count().value(), 0);
  // The next round pulls the page again.
  run_ok();
  EXPECT_EQ(store.live_count().value(), 2);
}

// A pulled copy that fails the payload check never replaces the local one.
// The stored cursor stays before it while the rest of the pull and the push
// go on; the round fails naming the count, and once the server holds a copy
// that opens, the next round brings it in.
TEST_F(SyncEngineTest, RecordsThatDoNotOpenAreRefusedAndPulledAgain) {
  // Stands in for a real payload check: text starting with "bad" is refused and everything else
  // passes.
  const PayloadCheck opens = [](const RemoteRecord& r) -> Result<std::string, Refusal> {
    if (text_of(r.payload_blob).starts_with("bad")) return fail(Refusal::Unreadable);
    return std::string{};
  };
  fill_server(api, 450);
  ASSERT_TRUE(SyncEngine(probe, api, opens).sync().ok());
  // Rewriting uuid 10 moves it from sequence 11 to 451. The new bad record takes 452 and the 300
  // good ones take 453 to 752.
  api.put(uuid_of(10), "login", blob("bad 10"));  // seq 451, first of the next page
  api.put(uuid_of(5000), "login", blob("bad new"));
  for (int i = 0; i < 300; ++i)
    api.put(uuid_of(1000 + i), "login", blob("server new " + std::to_string(i)));
  stage(store, uuid_of(9000), "mine");
  probe.page_cursors.clear();
  api.log.clear();

  auto refused = SyncEngine(probe, api, opens).sync();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), SyncError::Kind::Fatal);
  EXPECT_EQ(refused.error().message(),
            "服务端发来的 2 条记录解不开（密钥不对或数据已被篡改），已拒收");
  // The pull itself advances from 450 to 650 even though records were refused, so the later good
  // records still arrive. A refused record does not hold back the push either.
  EXPECT_EQ(api.log, (std::vector<std::string>{"state", "pull 450 200", "pull 650 200", "push 1"}));
  // Both pages commit 450, the position just before the first refused record. Committing 650 would
  // skip sequences 451 and 452 for good.
  EXPECT_EQ(probe.page_cursors, (std::vector<std::int64_t>{450, 450}));
  EXPECT_EQ(store.sync_cursor().value(), 450);
  EXPECT_EQ(text_of(testing::record(store, uuid_of(10))->payload_blob), "server 10");
  EXPECT_FALSE(testing::record(store, uuid_of(5000)));
  EXPECT_EQ(text_of(testing::record(store, uuid_of(1299))->payload_blob), "server new 299");
  EXPECT_EQ(store.pending_count().value(), 0);  // the push went out
  // The 450 original records, the 300 new ones and the pushed one. uuid 10 still counts through
  // its old copy, while uuid 5000 was never stored.
  EXPECT_EQ(store.live_count().value(), 450 + 300 + 1);

  // Still broken: refused again, nothing lost.
  auto again = SyncEngine(probe, api, opens).sync();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), refused.error());
  EXPECT_EQ(store.sync_cursor().value(), 450);

  api.put(uuid_of(10), "login", blob("fixed 10"));
  api.put(uuid_of(5000), "login", blob("fixed new"));
  auto fixed = SyncEngine(probe, api, opens).sync();
  ASSERT_TRUE(fixed.ok()) << fixed.error().display();
  // With nothing refused any more, the cursor catches up with the server's newest sequence, which
  // is what makes the round after it a no-op.
  EXPECT_EQ(fixed->cursor, api.seq());
  EXPECT_EQ(text_of(testing::record(store, uuid_of(10))->payload_blob), "fixed 10");
  EXPECT_EQ(text_of(testing::record(store, uuid_of(5000))->payload_blob), "fixed new");
  EXPECT_TRUE(SyncEngine(probe, api, opens).sync()->noop);
}

TEST_F(SyncEngineTest, ServerErrorsPassThroughUnchanged) {
  struct Case {
    SyncError error;
    const char* display;
  };
  const Case cases[] = {
      {SyncError::unauthorized(), "登录状态已失效"},
      {SyncError::retryable("超时"), "网络问题，稍后重试：超时"},
      {SyncError::fatal("坏了"), "同步失败：坏了"},
      {SyncError::conflict({{{"a", std::nullopt}, {"b", std::nullopt}}, 3}), "有 2 条冲突待处理"},
  };
  for (const Case& c : cases) {
    FakeSyncApi server;
    // Fails the very first request of the round, so the error must come back equal to the scripted
    // one. The conflict case also shows that the text counts its 2 entries and does not use the
    // sequence 3.
    server.scripted_state.push_back(fail(c.error));
    Store local = testing::open_memory_store();
    DirectSyncStore s{local};
    auto r = SyncEngine(s, server).sync();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.error().display(), c.display);
  }
}

// The two devices' and the server's view of every record, for comparison.
std::map<std::string, std::tuple<std::string, std::int64_t, bool>> view_of(Store& s) {
  std::map<std::string, std::tuple<std::string, std::int64_t, bool>> v;
  // Deleted records have to be listed too, because the server map keeps them with their flag set
  // and the views are compared whole.
  const auto listed = s.list_records(std::nullopt, std::nullopt, true);
  EXPECT_TRUE(listed.ok());
  for (const LocalRecord& r : listed.value()) {
    v[r.record_uuid] = {text_of(r.payload_blob), r.version, r.deleted};
  }
  return v;
}

std::map<std::string, std::tuple<std::string, std::int64_t, bool>> view_of(const FakeSyncApi& a) {
  std::map<std::string, std::tuple<std::string, std::int64_t, bool>> v;
  for (const auto& [uuid, r] : a.records()) {
    // The server holds payloads as base64 text, so they are decoded first to be comparable with
    // the raw bytes in the store.
    v[uuid] = {text_of(decode_base64(r.payload).value()), r.version, r.deleted};
  }
  return v;
}

TEST_F(SyncEngineTest, TwoDevicesConverge) {
  Store other = testing::open_memory_store();
  DirectSyncStore other_direct{other};
  auto sync_a = [&] { return SyncEngine(direct, api).sync(); };
  auto sync_b = [&] { return SyncEngine(other_direct, api).sync(); };

  stage(store, uuid_of(1), "a1");
  stage(store, uuid_of(2), "a2");
  ASSERT_TRUE(sync_a().ok());
  ASSERT_TRUE(sync_b().ok());
  stage(other, uuid_of(1), "b1 edit");
  stage(other, uuid_of(2), "b2 delete", true);
  stage(other, uuid_of(3), "b3 new");
  ASSERT_TRUE(sync_b().ok());
  stage(store, uuid_of(4), "a4 new");
  ASSERT_TRUE(sync_a().ok());
  // Device A pushed uuid 4 after B's last round, so B needs one more round before the views can
  // match.
  ASSERT_TRUE(sync_b().ok());
  EXPECT_EQ(view_of(store), view_of(api));
  EXPECT_EQ(view_of(other), view_of(api));
  EXPECT_TRUE(std::get<2>(view_of(api).at(uuid_of(2))));

  // Both edit the same record: the later pusher files a conflict, keeps its
  // side, and both converge on it.
  stage(store, uuid_of(3), "a3 edit");
  stage(other, uuid_of(3), "b3 edit");
  // A goes first and takes uuid 3 from version 1 to 2. B's edit is still based on 1, so it is B
  // that gets the conflict, and its round still succeeds.
  ASSERT_TRUE(sync_a().ok());
  auto r = sync_b();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->conflicts, 1u);
  ASSERT_TRUE(resolve_conflict(other, uuid_of(3), true).ok());
  // The order matters: B first pushes the side it kept, then A pulls it over its own "a3 edit".
  ASSERT_TRUE(sync_b().ok());
  ASSERT_TRUE(sync_a().ok());
  EXPECT_EQ(std::get<0>(view_of(api).at(uuid_of(3))), "b3 edit");
  EXPECT_EQ(view_of(store), view_of(api));
  EXPECT_EQ(view_of(other), view_of(api));
  EXPECT_EQ(store.pending_count().value() + other.pending_count().value(), 0);
}

TEST(SyncEnginePoison, PoisonedStoreLockEndsTheRoundWithTheStoreText) {
  Poisonable<Store> shared(testing::open_memory_store());
  LockedSyncStore locked(shared);
  FakeSyncApi api;
  // Poisoned before the round begins, so the engine meets the broken lock through the adapter and
  // has to report it as a store error.
  shared.poison();
  auto r = SyncEngine(locked, api).sync();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), SyncError::Kind::Store);
  EXPECT_EQ(r.error().store_error().kind(), StoreError::Kind::Poisoned);
  EXPECT_EQ(r.error().display(), "本地库出错：本地库的内部锁坏了（有线程在持锁时 panic）");
  EXPECT_FALSE(lock_store(shared).ok());
}

TEST(SyncEngineConcurrency, EditsStagedDuringRoundsAllReachTheServer) {
  Poisonable<Store> shared(testing::open_memory_store());
  LockedSyncStore locked(shared);
  FakeSyncApi api;
  std::atomic<bool> done{false};
  constexpr int kEdits = 300;
  diag::set_sink([](std::string_view) {});  // no-op rounds while the editor is slow
  std::thread editor([&] {
    for (int i = 0; i < kEdits; ++i) {
      // The guard is released at the end of each iteration, so sync rounds can get in between two
      // edits.
      auto g = shared.lock();
      ASSERT_TRUE(g.ok());
      // Only 17 uuids for 300 edits: the same records are staged again and again, which makes
      // edits overlap pushes that are in flight.
      stage(**g, uuid_of(i % 17), "edit " + std::to_string(i));
    }
    done = true;
  });
  int rounds = 0;
  // Runs at least two rounds even when the editor finishes before the first one is over.
  while (!done || rounds < 2) {
    auto r = SyncEngine(locked, api).sync();
    ASSERT_TRUE(r.ok()) << r.error().display();
    ++rounds;
  }
  editor.join();
  // The last edit may have been staged after the last round read the outbox, so one more round
  // runs once the editor has stopped.
  ASSERT_TRUE(SyncEngine(locked, api).sync().ok());
  auto g = shared.lock();
  ASSERT_TRUE(g.ok());
  EXPECT_EQ((*g)->pending_count().value(), 0);
  // The syncing device is the only writer to this server, so any conflict would mean the engine
  // misjudged its own changes.
  EXPECT_EQ((*g)->conflict_count().value(), 0);
  for (int u = 0; u < 17; ++u) {
    int last = u;
    // Finds the last edit made to this uuid, the largest index below 300 that leaves remainder u.
    // For u = 0 that is 289, for u = 10 it is 299 and for u = 11 it is 283.
    while (last + 17 < kEdits)
      last += 17;
    EXPECT_EQ(text_of(decode_base64(api.records().at(uuid_of(u)).payload).value()),
              "edit " + std::to_string(last));
  }
  EXPECT_EQ(view_of(**g), view_of(api));
  // The sink is global, so leaving it in place would silence tests that run later in the same
  // process.
  diag::set_sink({});
}

TEST(SyncErrorText, DisplayTexts) {
  // The prefix appears twice because the sync error and the store error inside it each add their
  // own.
  EXPECT_EQ(SyncError::store(StoreError::sqlite("disk I/O error")).display(),
            "本地库出错：本地库出错：disk I/O error");
  EXPECT_EQ(SyncError::conflict({}).display(), "有 0 条冲突待处理");
}

TEST(SyncBase64, RoundTripsAndRefusesNonCanonicalText) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : good) {
    EXPECT_EQ(encode_base64(blob(plain)), coded);
    EXPECT_EQ(decode_base64(coded).value(), blob(plain));
  }
  // Covers every byte value. 256 bytes are 85 groups of three and one byte over, so the encoded
  // text also ends in padding.
  const Blob all = [] {
    Blob b;
    for (int i = 0; i < 256; ++i)
      b.push_back(static_cast<std::uint8_t>(i));
    return b;
  }();
  EXPECT_EQ(decode_base64(encode_base64(all)).value(), all);
  // Covers missing, misplaced and excess padding, whitespace, and the URL-safe characters. "Zh=="
  // and "Zm9=" are well formed but leave non-zero unused bits: h is 33, whose low four bits are
  // 0001, while the g in "Zg==" is 32, whose low four bits are zero.
  for (const char* bad :
       {"Zg", "Zg=", "Zh==", "Zm9=", "Zm 9v", "Z===", "====", "Zg==Zg==", "Zm-v", "Zm_v", "Zg=a"}) {
    SCOPED_TRACE(bad);
    auto r = decode_base64(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "同步失败：服务端回了不合法的 base64");
  }
}

}  // namespace
}  // namespace tuq::store::sync
