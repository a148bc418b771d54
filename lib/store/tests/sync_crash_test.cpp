// A round killed with SIGKILL at any point must leave a database that opens,
// passes integrity_check, and converges on the next round with every local
// change accepted by the server or still queued: none lost, none applied
// twice.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "sync_fake_api.hpp"
#include "sync_test_util.hpp"
#include "tuq/base/diag.hpp"
#include "tuq/store/sync_base64.hpp"
#include "tuq/store/sync_engine.hpp"

namespace tuq::store::sync {
namespace {

using testing::blob;
using testing::FakeSyncApi;
using testing::text_of;
using testing::uuid_of;

namespace fs = std::filesystem;

// Where the child kills itself: after the n-th call of a store operation, or
// in the fake just after it committed the n-th push and before it answers.
struct KillPoint {
  const char* tag;  // test name suffix
  const char* name;
  std::string op;  // "apply_page", "pending_changes", "apply_pushed_batch", "answer", "" (none)
  int nth = 0;
};

class KillingSyncStore final : public testing::ForwardingSyncStore {
 public:
  KillingSyncStore(SyncStore& inner, const KillPoint& point)
      : ForwardingSyncStore(inner), point_(point) {}

  Result<std::vector<OutboxEntry>, StoreError> pending_changes(std::size_t limit) override {
    auto r = ForwardingSyncStore::pending_changes(limit);
    after("pending_changes");
    return r;
  }
  Result<PageIntake, StoreError> apply_page(const std::vector<RemoteRecord>& records,
                                            std::int64_t cursor,
                                            std::int64_t held_cursor) override {
    auto r = ForwardingSyncStore::apply_page(records, cursor, held_cursor);
    after("apply_page");
    return r;
  }
  Result<void, StoreError> apply_pushed_batch(const std::vector<PushedChange>& changes) override {
    auto r = ForwardingSyncStore::apply_pushed_batch(changes);
    after("apply_pushed_batch");
    return r;
  }

 private:
  void after(const std::string& op) {
    if (op == point_.op && ++calls_ == point_.nth) raise(SIGKILL);
  }
  const KillPoint& point_;
  int calls_ = 0;
};

// One intended local change.
struct Intended {
  std::string content;
  bool deleted;
  std::int64_t base;
};

using View = std::map<std::string, std::tuple<std::string, std::int64_t, bool>>;

View view_of(Store& s) {
  View v;
  const auto listed = s.list_records(std::nullopt, std::nullopt, true);
  EXPECT_TRUE(listed.ok());
  for (const LocalRecord& r : listed.value()) {
    v[r.record_uuid] = {text_of(r.payload_blob), r.version, r.deleted};
  }
  return v;
}

View view_of(const FakeSyncApi& a) {
  View v;
  for (const auto& [uuid, r] : a.records()) {
    v[uuid] = {text_of(decode_base64(r.payload).value()), r.version, r.deleted};
  }
  return v;
}

constexpr int kServerRecords = 600;  // 100 of them known here before the round
constexpr int kNewHere = 300;

class SyncCrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!root_.empty()) return;
    // A killed process loses nothing the kernel already has, so disk syncs
    // add nothing here but time: use memory-backed storage when there is.
    std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/tuq-sync-crash-XXXXXX"
                                                    : "/tmp/tuq-sync-crash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    diag::set_sink([](std::string_view) {});

    // The server: 100 records this device already has, 500 more it has not
    // pulled yet.
    FakeSyncApi server;
    for (int i = 0; i < 100; ++i)
      server.put(uuid_of(i), "login", blob("server " + std::to_string(i)));
    auto opened = Store::open(root_ + "/template.db");
    ASSERT_TRUE(opened.ok());
    Store store = std::move(opened).value();
    DirectSyncStore direct(store);
    ASSERT_TRUE(SyncEngine(direct, server).sync().ok());
    for (int i = 100; i < kServerRecords; ++i) {
      server.put(uuid_of(i), "login", blob("server " + std::to_string(i)));
    }
    server.save(root_ + "/template.server");

    // Queued here: 80 edits and 20 deletions of known records, 300 new ones.
    auto staged = store.transaction([&](Store& s) -> Result<void, StoreError> {
      for (int i = 0; i < 100; ++i) {
        const bool deleted = i < 20;
        const std::string content =
            (deleted ? "deleted here " : "edited here ") + std::to_string(i);
        TUQ_TRY_VOID(
            s.stage_change({uuid_of(i), "login", blob(content), "", deleted, std::nullopt}));
        intended_[uuid_of(i)] = {content, deleted, 1};
      }
      for (int i = 0; i < kNewHere; ++i) {
        const std::string uuid = uuid_of(10000 + i);
        const std::string content = "new here " + std::to_string(i);
        TUQ_TRY_VOID(s.stage_change({uuid, "note", blob(content), "", false, std::nullopt}));
        intended_[uuid] = {content, false, 0};
      }
      return {};
    });
    ASSERT_TRUE(staged.ok());
  }

  static void TearDownTestSuite() {
    diag::set_sink({});
    fs::remove_all(root_);
    root_.clear();
    intended_.clear();
  }

  void SetUp() override {
    dir_ = root_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    fs::copy_file(root_ + "/template.db", db(), fs::copy_options::overwrite_existing);
    fs::copy_file(root_ + "/template.server", server_file(), fs::copy_options::overwrite_existing);
  }

  std::string db() const { return dir_ + "/tuq.db"; }
  std::string server_file() const { return dir_ + "/server.state"; }

  // Forks a child that runs one round and dies at `point` (or after `delay`
  // when given); returns how it ended.
  int run_child(const KillPoint& point, std::chrono::microseconds delay = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
      auto opened = Store::open(db());
      if (!opened.ok()) _exit(10);
      Store store = std::move(opened).value();
      FakeSyncApi api;
      if (!api.load(server_file())) _exit(11);
      api.persist_path = server_file();
      int answers = 0;
      api.before_push_answer = [&](const std::vector<RecordChange>&) {
        if (point.op == "answer" && ++answers == point.nth) raise(SIGKILL);
      };
      DirectSyncStore direct(store);
      KillingSyncStore killing(direct, point);
      _exit(SyncEngine(killing, api).sync().ok() ? 0 : 12);
    }
    if (delay.count() > 0) {
      std::this_thread::sleep_for(delay);
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  // After a kill: the file is sound and no change is lost or applied twice;
  // then a fresh round converges.
  void check_and_converge() {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
    sqlite3_finalize(stmt);
    sqlite3_close(raw);

    auto opened = Store::open(db());
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    Store store = std::move(opened).value();
    FakeSyncApi api;
    ASSERT_TRUE(api.load(server_file()));

    auto on_server = [&](const std::string& uuid, const Intended& want) {
      const auto it = api.records().find(uuid);
      return it != api.records().end() && it->second.deleted == want.deleted &&
             decode_base64(it->second.payload).value() == blob(want.content);
    };
    for (const auto& [uuid, want] : intended_) {
      SCOPED_TRACE(uuid);
      const auto q = testing::queued(store, uuid);
      const bool still_queued =
          q && q->payload_blob == blob(want.content) && q->deleted == want.deleted;
      EXPECT_TRUE(on_server(uuid, want) || still_queued);
      if (on_server(uuid, want)) {
        EXPECT_EQ(api.records().at(uuid).version, want.base + 1);
      }
    }
    EXPECT_EQ(store.conflict_count().value(), 0);

    DirectSyncStore direct(store);
    auto r = SyncEngine(direct, api).sync();
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->conflicts, 0u);
    EXPECT_EQ(store.pending_count().value(), 0);
    EXPECT_EQ(store.conflict_count().value(), 0);
    EXPECT_EQ(view_of(store), view_of(api));
    for (const auto& [uuid, want] : intended_) {
      SCOPED_TRACE(uuid);
      EXPECT_TRUE(on_server(uuid, want));
      EXPECT_EQ(api.records().at(uuid).version, want.base + 1);
    }
    EXPECT_EQ(api.records().size(), static_cast<std::size_t>(kServerRecords + kNewHere));
  }

  static std::string root_;
  static std::map<std::string, Intended> intended_;
  std::string dir_;
};

std::string SyncCrashTest::root_;
std::map<std::string, Intended> SyncCrashTest::intended_;

// 500 records pull as pages of 200, 200 and 100; 400 changes push as two
// batches of 200.
const KillPoint kPoints[] = {
    {"AfterFirstPage", "after the first page", "apply_page", 1},
    {"AfterLastPage", "after the last page", "apply_page", 3},
    {"BatchReadNothingSent", "batch read, nothing sent", "pending_changes", 1},
    {"Batch1TakenAnswerLost", "server took batch 1, answer never arrived", "answer", 1},
    {"Batch1Settled", "batch 1 settled", "apply_pushed_batch", 1},
    {"Batch2TakenAnswerLost", "server took batch 2, answer never arrived", "answer", 2},
    {"Batch2Settled", "batch 2 settled", "apply_pushed_batch", 2},
};
const KillPoint kNoKillPoint{"None", "no kill point", "", 0};

class SyncCrashAtPoint : public SyncCrashTest, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(SyncCrashAtPoint, KilledThereThenConverges) {
  const int status = run_child(GetParam());
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  check_and_converge();
}

INSTANTIATE_TEST_SUITE_P(Points, SyncCrashAtPoint, ::testing::ValuesIn(kPoints),
                         [](const auto& info) { return std::string(info.param.tag); });

// Kills at a share of a whole round's time, so that some land inside a
// transaction, however fast this build is.
class SyncCrashAtMoment : public SyncCrashTest, public ::testing::WithParamInterface<int> {};

TEST_P(SyncCrashAtMoment, KilledThenConverges) {
  const auto t0 = std::chrono::steady_clock::now();
  const int status = run_child(kNoKillPoint);
  const auto round = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  SetUp();  // back to the state before the round
  run_child(kNoKillPoint,
            std::chrono::duration_cast<std::chrono::microseconds>(round * GetParam() / 100));
  check_and_converge();
}

INSTANTIATE_TEST_SUITE_P(Percent, SyncCrashAtMoment, ::testing::Values(3, 15, 30, 45, 60, 75, 90));

TEST_F(SyncCrashTest, KilledAgainAndAgainThenRetried) {
  // Each restart resumes from what the previous one left.
  for (const KillPoint& point : {kPoints[0], kPoints[3], kPoints[1], kPoints[5]}) {
    SCOPED_TRACE(point.name);
    run_child(point);
  }
  check_and_converge();
}

}  // namespace
}  // namespace tuq::store::sync
