// Every allocation of a synchronisation round, and of a login, failed in
// turn: each ends as the out-of-memory error (or the work still gets done),
// never as an abort or a poisoned lock, and the next command works.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "failing_new.hpp"
#include "tuq/base/memory_reserve.hpp"
#include "tuq/client/sync_round.hpp"
#include "two_devices.hpp"

namespace tuq::commands {
namespace {

using namespace testing;
namespace failing_new = tuq::testing::failing_new;

constexpr const char* kCommandOutOfMemory = "内存不够，这条命令没能完成";

class AllocationFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!failing_new::available()) GTEST_SKIP() << "a sanitizer's allocator replaces operator new";
    // The program's new-handler, with a small reserve.
    memory::keep_reserve(std::size_t{1} << 20);
    ASSERT_TRUE(server_.running());
    auto a = online_device(server_);
    register_account(*a);
    save_password(*a, "", "bank", "pw-bank");
    save_password(*a, "", "mail", "pw-mail");
    ASSERT_EQ(a->ok("sync_now")["pushed"], 2);
    records_ = server_.snapshot_records(kNormalizedName);
  }

  // The command's answer, the n-th allocation of the dispatch failed; false
  // in `failed` when it needed fewer.
  static Reply with_failure(std::size_t n, bool& failed, Host& host, std::string_view name,
                            const nlohmann::json& args = nlohmann::json::object()) {
    const std::string text = args.dump();
    failing_new::arm(n);
    Reply r = dispatch(host.ctx(), name, text);
    failed = failing_new::disarm();
    return r;
  }

  // What a person may read after a failed allocation: the work done, or the
  // out-of-memory text of the command or of the round.
  static void expect_clear(const Reply& r, std::size_t n) {
    if (!r.ok) {
      EXPECT_EQ(nlohmann::json::parse(r.json)["message"], kCommandOutOfMemory)
          << "allocation " << n;
      return;
    }
    const auto answer = nlohmann::json::parse(r.json);
    if (answer.is_object() && answer.contains("error")) {
      const std::string error = answer["error"];
      EXPECT_TRUE(error.empty() || error == client::kOutOfMemoryText)
          << "allocation " << n << ": " << error;
    }
  }

  test::FakeServer server_;
  test::RecordsSnapshot records_;
};

TEST_F(AllocationFailure, EachAllocationOfARound) {
  std::size_t n = 1;
  for (;; ++n) {
    server_.restore_records(kNormalizedName, records_);
    auto b = online_device(server_);
    log_in(*b);
    save_password(*b, "", "mine", "pw-mine");
    bool failed = false;
    const Reply round = with_failure(n, failed, *b, "sync_now");
    if (!failed) {
      ASSERT_TRUE(round.ok) << round.json;
      EXPECT_EQ(nlohmann::json::parse(round.json)["error"], "");
      break;
    }
    expect_clear(round, n);
    // The next commands work, and nothing is lost: the entry queued here
    // and the two pulled are all held, and the server has all three.
    const auto status = b->ok("status");
    ASSERT_TRUE(status.contains("unlocked")) << "allocation " << n;
    ASSERT_TRUE(status["unlocked"].get<bool>()) << "allocation " << n;
    const Reply again = b->call("sync_now");
    ASSERT_TRUE(again.ok) << "allocation " << n << ": " << again.json;
    EXPECT_EQ(nlohmann::json::parse(again.json)["error"], "") << "allocation " << n;
    EXPECT_EQ(b->ok("status")["entries"], 3) << "allocation " << n;
    EXPECT_EQ(server_.records(kNormalizedName).size(), 3u) << "allocation " << n;
    if (HasFailure()) break;
  }
  std::cout << "[ round    ] " << n - 1 << " allocations failed in turn\n";
  EXPECT_GT(n, 100u);
}

TEST_F(AllocationFailure, EachAllocationOfALogin) {
  std::size_t n = 1;
  for (;; ++n) {
    auto b = online_device(server_);
    bool failed = false;
    const Reply login =
        with_failure(n, failed, *b, "login", {{"loginName", kName}, {"password", kPassword}});
    if (!failed) {
      ASSERT_TRUE(login.ok) << login.json;
      break;
    }
    expect_clear(login, n);
    // Whatever the failed one left, the next login works.
    const Reply again = b->call("login", {{"loginName", kName}, {"password", kPassword}});
    ASSERT_TRUE(again.ok) << "allocation " << n << ": " << again.json;
    EXPECT_TRUE(b->state().is_server_authenticated()) << "allocation " << n;
    EXPECT_TRUE(b->ok("status")["bound"].get<bool>()) << "allocation " << n;
    if (HasFailure()) break;
  }
  std::cout << "[ login    ] " << n - 1 << " allocations failed in turn\n";
  EXPECT_GT(n, 50u);
}

}  // namespace
}  // namespace tuq::commands
