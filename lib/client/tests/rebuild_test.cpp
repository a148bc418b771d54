// The search-text rebuild after a pull, batch by batch: commands run between
// batches, and a record that fails to store leaves the records written
// before it in its batch updated.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sync_fixture.hpp"
#include "tuq/client/app_state.hpp"
#include "tuq/client/session.hpp"
#include "tuq/client/sync_round.hpp"
#include "tuq/store/sqlite.hpp"
#include "tuq/store/sync_base64.hpp"

namespace tuq::client {
namespace {

using fixture::entry;
using fixture::uuid_n;

// A pulled record: sealed, without a search text, `updated_at` as given.
store::RemoteRecord pulled(const crypto::VaultKey& key, const entry::EntryPayload& e,
                           std::int64_t updated_at) {
  auto sealed = entry::record::seal_payload(key, e);
  EXPECT_TRUE(sealed.ok());
  return {e.uuid, "login", std::move(sealed).value(), 1, updated_at, false, ""};
}

std::int64_t with_text(AppState& state) {
  auto guard = state.store();
  EXPECT_TRUE(guard.ok());
  auto listed = (*guard)->list_records(std::nullopt, std::nullopt, true);
  EXPECT_TRUE(listed.ok());
  std::int64_t n = 0;
  for (const store::LocalRecord& r : *listed)
    n += r.search_text.empty() ? 0 : 1;
  return n;
}

TEST(RebuildRound, CommandsRunBetweenBatches) {
  auto state = fixture::make_state("https://rebuild.test");
  const crypto::VaultKey key = crypto::VaultKey::generate();
  constexpr int kPulled = 450;  // three batches: 200, 200, 50
  {
    auto guard = state->store();
    ASSERT_TRUE(guard.ok());
    for (int i = 0; i < kPulled; ++i) {
      const auto e = entry(uuid_n(i), "Entry " + std::to_string(i));
      ASSERT_TRUE((*guard)->apply_remote(pulled(key, e, 1'000'000 - i)).ok());
    }
  }
  ASSERT_TRUE(state
                  ->set_session(Session::with_key_version("alice", "https://rebuild.test",
                                                          key.duplicate(), 1))
                  .ok());

  // The rebuild runs on its own thread and pauses between batches until a
  // command, run here on another thread, is done; a lock still held there
  // would leave that command waiting for ever.
  std::vector<std::promise<void>> paused(2), resumed(2);
  int seen = 0;
  std::future<CommandResult<std::int64_t>> rebuilt = std::async(std::launch::async, [&] {
    return state->rebuild_indexes([&] {
      ASSERT_LT(seen, 2) << "one pause between each two batches";
      paused[seen].set_value();
      resumed[seen].get_future().wait();
      ++seen;
    });
  });
  for (int pause = 0; pause < 2; ++pause) {
    paused[pause].get_future().wait();
    EXPECT_EQ(with_text(*state), 200 * (pause + 1) + pause);  // and the entries saved before
    // A command of the page: save an entry, under the session lock, then the
    // store lock.
    const auto saved = entry(uuid_n(1000 + pause), "Saved between batches");
    auto staged = state->with_unlocked(
        [&](const crypto::VaultKey& k, store::Store& db) { fixture::stage(db, k, saved); });
    EXPECT_TRUE(staged.ok());
    resumed[pause].set_value();
  }
  auto changed = rebuilt.get();
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_EQ(*changed, kPulled);
  EXPECT_EQ(with_text(*state), kPulled + 2);
  EXPECT_EQ(*state->rebuild_indexes(), 0);
}

TEST(RebuildRound, StopsWhenTheVaultLocksBetweenBatches) {
  auto state = fixture::make_state("https://rebuild.test");
  const crypto::VaultKey key = crypto::VaultKey::generate();
  {
    auto guard = state->store();
    ASSERT_TRUE(guard.ok());
    for (int i = 0; i < 250; ++i) {
      ASSERT_TRUE((*guard)->apply_remote(pulled(key, entry(uuid_n(i), "E"), 5000 - i)).ok());
    }
  }
  ASSERT_TRUE(state
                  ->set_session(Session::with_key_version("alice", "https://rebuild.test",
                                                          key.duplicate(), 1))
                  .ok());
  auto changed = state->rebuild_indexes([&] { ASSERT_TRUE(state->lock().ok()); });
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().message(), "还没有解锁");
  EXPECT_EQ(with_text(*state), 200);  // the first batch stays done
}

// A database file of its own, with a second connection for fault triggers.
class RebuildFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tuq-rebuild-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto opened = store::Store::open(dir_ + "/tuq.db");
    ASSERT_TRUE(opened.ok());
    db_.emplace(std::move(opened).value());
    auto raw = store::sqlite::Connection::open(dir_ + "/tuq.db", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw.ok());
    raw_ = std::move(raw).value();
  }
  void TearDown() override {
    raw_ = store::sqlite::Connection();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  std::optional<store::Store> db_;
  store::sqlite::Connection raw_;
};

// Newest first: a and b, then x (a synced row with a pending copy, both
// without a text), then c and d. Storing x's text fails on its outbox row,
// after its records row was written.
TEST_F(RebuildFaults, AFailingRecordLeavesTheRecordsBeforeItUpdated) {
  const crypto::VaultKey key = crypto::VaultKey::generate();
  const auto a = entry(uuid_n(1), "Alpha"), b = entry(uuid_n(2), "Bravo");
  const auto x = entry(uuid_n(3), "X-ray"), c = entry(uuid_n(4), "Charlie");
  const auto d = entry(uuid_n(5), "Delta");
  ASSERT_TRUE(db_->apply_remote(pulled(key, a, 900)).ok());
  ASSERT_TRUE(db_->apply_remote(pulled(key, b, 800)).ok());
  ASSERT_TRUE(db_->apply_remote(pulled(key, x, 700)).ok());
  ASSERT_TRUE(db_->apply_remote(pulled(key, c, 600)).ok());
  ASSERT_TRUE(db_->apply_remote(pulled(key, d, 500)).ok());
  {
    auto sealed = entry::record::seal_payload(key, x);
    ASSERT_TRUE(sealed.ok());
    ASSERT_TRUE(db_->stage_change({x.uuid, "login", *sealed, "", false, 700}).ok());
  }

  struct Case {
    const char* name;
    const char* raise;  // ABORT ends the statement, ROLLBACK the whole transaction
  };
  for (const Case& fault : {Case{"abort", "ABORT"}, Case{"rollback", "ROLLBACK"}}) {
    SCOPED_TRACE(fault.name);
    ASSERT_TRUE(
        raw_.exec("UPDATE records SET search_text = ''; UPDATE outbox SET search_text = ''").ok());
    const std::string trigger = std::string(
                                    "CREATE TRIGGER fail_x BEFORE UPDATE OF search_text ON outbox"
                                    " WHEN NEW.record_uuid = '") +
                                x.uuid + "' BEGIN SELECT RAISE(" + fault.raise +
                                ", 'disk says no'); END";
    ASSERT_TRUE(raw_.exec(trigger.c_str()).ok());

    auto changed = sync::rebuild_indexes(key, *db_);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().message(), "本地库出错：disk says no");
    EXPECT_EQ((*db_->get_record(a.uuid))->search_text, a.search_blob());
    EXPECT_EQ((*db_->get_record(b.uuid))->search_text, b.search_blob());
    // x's two rows changed together or not at all.
    EXPECT_EQ((*db_->get_record(x.uuid))->search_text, "");
    EXPECT_EQ((*db_->pending_change(x.uuid))->search_text, "");
    // The rebuild stopped at x.
    EXPECT_EQ((*db_->get_record(c.uuid))->search_text, "");
    EXPECT_EQ((*db_->get_record(d.uuid))->search_text, "");

    ASSERT_TRUE(raw_.exec("DROP TRIGGER fail_x").ok());
    auto rest = sync::rebuild_indexes(key, *db_);
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(*rest, 3);  // x, c and d
    EXPECT_EQ((*db_->pending_change(x.uuid))->search_text, x.search_blob());
  }
}

// A rebuild killed between two batches leaves search texts owed; the next
// synchronisation fills them in although it pulls nothing.
TEST(OwedSearchTexts, AKilledRebuildIsFinishedByTheNextSyncThatPullsNothing) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tuq-owed-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  const std::string db = (dir / "tuq.db").string();
  constexpr int kPulled = 1000;

  test::FakeServer server;
  ASSERT_TRUE(server.running());
  auto opened = store::Store::open(db);
  ASSERT_TRUE(opened.ok());
  AppState state(std::move(opened).value(), server.base_url());
  fixture::register_and_sign_in(state);
  crypto::VaultKey key = crypto::VaultKey::generate();
  ASSERT_TRUE(state.with_vault_key([&](const crypto::VaultKey& k) { key = k.duplicate(); }).ok());
  {
    auto guard = state.store();
    ASSERT_TRUE(guard.ok());
    auto tx = (*guard)->transaction();
    ASSERT_TRUE(tx.ok());
    // The server holds the same copies and the cursor is past them: the
    // device is in step and its next round has nothing to pull.
    for (int i = 0; i < kPulled; ++i) {
      const auto e = entry(uuid_n(i), "K-" + std::to_string(i));
      const store::RemoteRecord r = pulled(key, e, 1'000'000 - i);
      ASSERT_TRUE((*guard)->apply_remote(r).ok());
      server.put_record(fixture::kLogin,
                        {r.record_uuid, r.kind, store::sync::encode_base64(r.payload_blob),
                         r.version, r.updated_at, false, 0});
    }
    ASSERT_TRUE((*guard)->commit_sync(kPulled).ok());
    ASSERT_TRUE(tx->commit().ok());
  }

  // Another process runs the rebuild on the same file and is killed after
  // its second batch.
  const pid_t pid = fork();
  if (pid == 0) {
    auto mine = store::Store::open(db);
    if (!mine.ok()) _exit(10);
    AppState killed(std::move(mine).value(), server.base_url());
    if (!killed
             .set_session(
                 Session::with_key_version(fixture::kLogin, server.base_url(), key.duplicate(), 1))
             .ok()) {
      _exit(11);
    }
    int batches = 0;
    (void)killed.rebuild_indexes([&] {
      if (++batches == 2) raise(SIGKILL);
    });
    _exit(12);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_EQ(with_text(state), 2 * static_cast<std::int64_t>(sync::kRebuildBatch));

  auto report = state.sync_once();
  ASSERT_TRUE(report.ok()) << report.error().message();
  EXPECT_EQ(report->error, "");
  EXPECT_EQ(report->pulled, 0u);
  EXPECT_EQ(with_text(state), kPulled);
  {
    auto guard = state.store();
    ASSERT_TRUE(guard.ok());
    auto found = (*guard)->list_records("k-999", std::nullopt, false);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().record_uuid, uuid_n(999));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tuq::client
