// A server that holds a request until the test lets it go: a login waiting
// for its answer holds up no other command, and a lock stops the round it
// meets, so that nothing is opened after the lock has answered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "tuq/client/round_key.hpp"
#include "two_devices.hpp"

namespace tuq::commands {
namespace {

using namespace testing;

// A request held at the server: arrived() once it got there, and it stays
// until release() (or the end of the test).
class HeldRequest {
 public:
  ~HeldRequest() { release(); }

  std::function<void()> hold() {
    return [this] {
      std::unique_lock lock(mu_);
      arrived_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
    };
  }
  void wait_arrived() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return arrived_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool released_ = false;
};

// A call made on another thread while the server holds a request. Nothing
// here waits on a clock: a call that waits behind the held request answers
// only once the client gives that request up, and the checks after it say so.
Reply answered_meanwhile(Host& host, std::string_view name) {
  return std::async(std::launch::async, [&host, name] { return host.call(name); }).get();
}

TEST(HeldServer, AStalledLoginHoldsUpNoOtherCommand) {
  HeldRequest held;  // outlives the server, whose thread may wait on it
  test::FakeServer server;
  ASSERT_TRUE(server.running());
  auto a = online_device(server);
  register_account(*a);
  auto b = online_device(server);
  server.script("POST /v1/login", {.times = 1, .hold = held.hold()});

  Reply login;
  std::atomic<bool> login_returned{false};
  std::thread logging_in([&] {
    login = b->call("login", {{"loginName", kName}, {"password", kPassword}});
    login_returned = true;
  });
  held.wait_arrived();
  const Reply during = answered_meanwhile(*b, "status");
  // What the poller does between rounds needs the store too.
  std::future<bool> policy =
      std::async(std::launch::async, [&] { return b->state().poll_policy().ok(); });
  policy.wait();
  // Both answered while the server still held the login's request.
  const bool before_login = !login_returned;
  held.release();
  logging_in.join();
  ASSERT_TRUE(before_login) << "status waited for the login's answer";
  ASSERT_TRUE(during.ok) << during.json;
  EXPECT_FALSE(nlohmann::json::parse(during.json)["unlocked"].get<bool>());
  EXPECT_TRUE(policy.get());
  // The login, let go, finishes as usual.
  ASSERT_TRUE(login.ok) << login.json;
  EXPECT_TRUE(b->state().is_server_authenticated());
  EXPECT_TRUE(b->ok("status")["bound"].get<bool>());
}

TEST(HeldServer, ALockStopsTheRoundInFlightBeforeItOpensAnything) {
  HeldRequest held;  // outlives the server, whose thread may wait on it
  test::FakeServer server;
  ASSERT_TRUE(server.running());
  auto a = online_device(server);
  register_account(*a);
  for (const char* title : {"one", "two", "three"})
    save_password(*a, "", title, std::string("pw-") + title);
  ASSERT_EQ(a->ok("sync_now")["pushed"], 3);
  auto b = online_device(server);
  log_in(*b);
  server.script("POST /v1/records/pull", {.times = 1, .hold = held.hold()});

  Reply round;
  std::thread syncing([&] { round = b->call("sync_now"); });
  held.wait_arrived();
  const Reply locked = answered_meanwhile(*b, "lock");
  held.release();
  syncing.join();
  ASSERT_TRUE(locked.ok) << locked.json;

  ASSERT_TRUE(round.ok) << round.json;
  const auto report = nlohmann::json::parse(round.json);
  EXPECT_EQ(report["error"], client::kRoundStoppedText);
  EXPECT_NE(report["outcome"], "synced");
  EXPECT_EQ(report["pulled"], 0);
  // Nothing of the page was opened, so nothing of it was written.
  b->with_store([](store::Store& s) {
    auto live = s.live_count();
    ASSERT_TRUE(live.ok());
    EXPECT_EQ(*live, 0);
  });
  // The next unlock's round takes it all.
  log_in(*b);
  EXPECT_EQ(b->ok("sync_now")["pulled"], 3);
  EXPECT_EQ(b->ok("status")["entries"], 3);
}

}  // namespace
}  // namespace tuq::commands
