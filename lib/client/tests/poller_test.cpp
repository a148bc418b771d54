#include "tuq/client/poller.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync_fixture.hpp"
#include "tuq/base/diag.hpp"

namespace tuq::client {
namespace {

using namespace std::chrono_literals;
using fixture::entry;
using fixture::uuid_n;

// Collects the reports the poller emits.
class Reports {
 public:
  EventSink sink(Result<void, std::string> answer = {}) {
    return [this, answer](const SyncReport& report) -> Result<void, std::string> {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      {
        std::lock_guard lock(mu_);
        reports_.push_back(report);
        threads_.emplace_back(name);
      }
      cv_.notify_all();
      return answer;
    };
  }

  // Waits until `n` reports arrived (generously bounded, so a hang fails).
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return reports_.size() >= n; });
  }

  // Keeps calling `nudge` until `n` reports arrived: a wake that comes while
  // the poller is not waiting is lost, so one call may not be enough.
  bool nudge_until(std::size_t n, const std::function<void()>& nudge) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      nudge();
      if (wait_for(n, 10ms)) return true;
    }
    return false;
  }

  std::vector<SyncReport> all() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  std::vector<std::string> threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SyncReport> reports_;
  std::vector<std::string> threads_;
};

// Joins the poller once its stop flag is set: its waits may be long, so it
// is woken until it is gone.
void join_waking(std::thread& thread, AppState& state) {
  if (!thread.joinable()) return;
  std::atomic<bool> joined{false};
  std::thread waker([&] {
    while (!joined) {
      state.poll_gate().wake();
      std::this_thread::sleep_for(1ms);
    }
  });
  thread.join();
  joined = true;
  waker.join();
}

// Short initial sleep and waits; `blocked` is the wait after a due round
// could not run.
poller::Timing quick(const std::atomic<bool>& stop, std::chrono::milliseconds blocked = 1h) {
  return poller::Timing{0ms, 20ms, blocked, &stop};
}

class Poller : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    state_ = std::shared_ptr<AppState>(fixture::make_state(server_.base_url()));
  }
  void TearDown() override { stop_poller(); }

  void start(std::chrono::milliseconds blocked = 1h, Result<void, std::string> answer = {}) {
    auto thread = poller::start(state_, reports_.sink(answer), quick(stop_, blocked));
    ASSERT_TRUE(thread.ok());
    thread_ = std::move(thread).value();
  }
  void stop_poller() {
    stop_ = true;
    join_waking(thread_, *state_);
  }

  test::FakeServer server_;
  std::shared_ptr<AppState> state_;
  Reports reports_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(Poller, RunsARoundOnItsNamedThread) {
  fixture::register_and_sign_in(*state_);
  start();
  ASSERT_TRUE(reports_.wait_for(1));
  const SyncReport first = reports_.all().front();
  EXPECT_EQ(first.error, "");
  EXPECT_EQ(first.outcome, PollOutcome::Noop);
  EXPECT_GT(first.at, 0);
  EXPECT_EQ(reports_.threads().front(), "tuq-poll");
  // Recorded: the next round waits for the interval.
  EXPECT_FALSE(state_->poll_gate().due(PollPolicy(5)));
}

TEST_F(Poller, SkipsWithoutPermissionAndWakesOnTheSetter) {
  fixture::register_and_sign_in(*state_);
  state_->set_online_allowed(false);
  start();
  // Without the permission nothing is sent and nothing emitted; the wait is
  // an hour long, so only the setter's wake can start the round.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(reports_.all().empty());
  server_.clear_requests();
  ASSERT_TRUE(reports_.nudge_until(1, [&] { state_->set_online_allowed(true); }));
  EXPECT_EQ(reports_.all().front().error, "");
  EXPECT_GT(server_.request_count(), 0u);
}

TEST_F(Poller, SkipsWithoutTokenAndWakesOnANewSession) {
  fixture::register_and_sign_in(*state_);
  std::string token;
  ASSERT_TRUE(state_
                  ->with_session([&](Session& s) {
                    token = std::string(*s.token());
                    s.clear_token();  // as after an offline unlock
                  })
                  .ok());
  start();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(reports_.all().empty());
  ASSERT_TRUE(reports_.nudge_until(1, [&] {
    (void)state_->with_session([&](Session& s) { s.set_token(token); });
    state_->poll_gate().wake();
  }));
  EXPECT_EQ(reports_.all().front().error, "");
}

TEST_F(Poller, AfterAnUnlockWaitsForTheFirstListing) {
  // An hour at most: only the listing can let the round go.
  state_->set_first_listing_wait(1h);
  fixture::register_and_sign_in(*state_);
  EXPECT_GT(state_->first_listing_pending().count(), 0);
  start();
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(reports_.all().empty());
  ASSERT_TRUE(reports_.nudge_until(1, [&] { state_->note_listing(); }));
  EXPECT_EQ(reports_.all().front().error, "");
  EXPECT_EQ(state_->first_listing_pending().count(), 0);
}

TEST_F(Poller, WithoutAListingWaitRunsAtOnceAfterAnUnlock) {
  fixture::register_and_sign_in(*state_);
  EXPECT_EQ(state_->first_listing_pending().count(), 0);
  start();
  ASSERT_TRUE(reports_.wait_for(1));
}

TEST_F(Poller, PollingOffEmitsNothing) {
  fixture::register_and_sign_in(*state_);
  ASSERT_TRUE(state_->set_poll_interval(0).ok());
  start();
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(reports_.all().empty());
  ASSERT_TRUE(reports_.nudge_until(1, [&] { (void)state_->set_poll_interval(5); }));
}

TEST(PollerBlocked, ClientFailureIsReportedWithoutSpinning) {
  test::FakeServer server;
  ASSERT_TRUE(server.running());
  // Everything allows a round, but this state's factory cannot make a
  // client: the account is bound through a working state and copied over.
  std::shared_ptr<AppState> good(fixture::make_state(server.base_url()));
  fixture::register_and_sign_in(*good);
  std::shared_ptr<AppState> state(
      fixture::make_state(server.base_url(), RealBackendFactory("1.0\n1")));
  {
    auto from = good->store();
    auto to = state->store();
    ASSERT_TRUE(from.ok() && to.ok());
    for (const char* key : {"account_id", "wrap_salt", "key_commit", "login_name"}) {
      ASSERT_TRUE((*to)->set_meta(key, **(*from)->get_meta(key)).ok());
    }
  }
  ASSERT_TRUE(good->with_session([&](Session& s) {
                    Session copy = Session::with_key_version(s.login_name(), s.server_url(),
                                                             s.vault_key().duplicate(), 1);
                    copy.set_token(*s.token());
                    ASSERT_TRUE(state->set_session(std::move(copy)).ok());
                  })
                  .ok());
  state->set_online_allowed(true);

  Reports reports;
  std::atomic<bool> stop{false};
  auto thread = poller::start(state, reports.sink(), quick(stop));
  ASSERT_TRUE(thread.ok());
  ASSERT_TRUE(reports.wait_for(1));
  const SyncReport report = reports.all().front();
  EXPECT_EQ(report.error, "服务器的回答看不懂：客户端版本含有不合法字符");
  EXPECT_EQ(report.outcome, PollOutcome::Noop);
  EXPECT_EQ(report.at, 0);
  EXPECT_EQ(report.pulled + report.pushed + report.conflicts, 0u);
  EXPECT_EQ(report.cursor, 0);
  EXPECT_FALSE(report.noop);
  // Nothing recorded, the round stays due, and yet the poller waits instead
  // of repeating the attempt at once.
  EXPECT_TRUE(state->poll_gate().due(PollPolicy(5)));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(reports.all().size(), 1u);

  stop = true;
  join_waking(*thread, *state);
}

TEST_F(Poller, RebuildsSearchTextsAfterAPull) {
  fixture::register_and_sign_in(*state_);
  const auto a = entry(uuid_n(1), "Alpha");
  const auto b = entry(uuid_n(2), "Bravo");
  fixture::push_from_other_device(server_.base_url(), {a, b});
  start();
  ASSERT_TRUE(reports_.wait_for(1));
  EXPECT_EQ(reports_.all().front().pulled, 2u);
  EXPECT_EQ(reports_.all().front().outcome, PollOutcome::Synced);
  auto guard = state_->store();
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ((*(*guard)->get_record(a.uuid))->search_text, a.search_blob());
  EXPECT_EQ((*(*guard)->get_record(b.uuid))->search_text, b.search_blob());
}

TEST_F(Poller, FailedEmitIsWrittenToStandardError) {
  std::mutex mu;
  std::vector<std::string> lines;
  diag::set_sink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  fixture::register_and_sign_in(*state_);
  start(1h, fail(std::string("window gone")));
  ASSERT_TRUE(reports_.wait_for(1));
  stop_poller();
  diag::set_sink({});
  std::lock_guard lock(mu);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[tuq] 发同步事件失败：window gone"),
            lines.end());
}

// A manual round and the poller's, started together, run one after the
// other: no spurious conflict, every change accepted once, and one cursor.
TEST_F(Poller, RoundsRunOneAtATimeConcurrently) {
  fixture::register_and_sign_in(*state_);
  crypto::VaultKey key = crypto::VaultKey::generate();
  ASSERT_TRUE(state_->with_vault_key([&](const crypto::VaultKey& k) { key = k.duplicate(); }).ok());
  {
    auto guard = state_->store();
    ASSERT_TRUE(guard.ok());
    for (int i = 1; i <= 5; ++i)
      fixture::stage(**guard, key, entry(uuid_n(i), "e"));
  }
  // Slow pushes widen the window in which two rounds would overlap.
  test::ScriptedReply slow;
  slow.delay = 150ms;
  server_.script("POST /v1/records/push", slow);

  start();
  auto manual = state_->sync_once();
  ASSERT_TRUE(reports_.wait_for(1));
  ASSERT_TRUE(manual.ok());
  const SyncReport background = reports_.all().front();

  EXPECT_EQ(manual->error, "");
  EXPECT_EQ(background.error, "");
  EXPECT_NE(manual->outcome, PollOutcome::Conflict);
  EXPECT_NE(background.outcome, PollOutcome::Conflict);
  EXPECT_EQ(manual->pushed + background.pushed, 5u);

  const auto records = server_.records(fixture::kLogin);
  ASSERT_EQ(records.size(), 5u);
  for (const auto& r : records)
    EXPECT_EQ(r.version, 1) << r.record_uuid;
  auto guard = state_->store();
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ(*(*guard)->conflict_count(), 0);
  EXPECT_EQ(*(*guard)->pending_count(), 0);
  const std::int64_t cursor = *(*guard)->sync_cursor();
  EXPECT_EQ(std::max(manual->cursor, background.cursor), cursor);
  EXPECT_LE(cursor, server_.account(fixture::kLogin)->server_seq);
}

TEST(PollerThread, SpawnedPollerRunsRoundsOnItsNamedThread) {
  test::FakeServer server;
  ASSERT_TRUE(server.running());
  auto state = std::shared_ptr<AppState>(fixture::make_state(server.base_url()));
  fixture::register_and_sign_in(*state);
  // The spawned thread lives as long as the process, and the sink with it.
  auto reports = std::make_shared<Reports>();
  EventSink collect = reports->sink();
  ASSERT_TRUE(poller::spawn(state, [reports, collect](const SyncReport& report) {
                return collect(report);
              }).ok());
  // With the product's timing: a first look after its initial sleep.
  ASSERT_TRUE(reports->wait_for(1));
  EXPECT_EQ(reports->all().front().error, "");
  EXPECT_EQ(reports->all().front().outcome, PollOutcome::Noop);
  EXPECT_EQ(reports->threads().front(), "tuq-poll");
  // From now on it only waits: no permission, no round, nothing sent to the
  // server that goes away with this test.
  state->set_online_allowed(false);
}

}  // namespace
}  // namespace tuq::client
