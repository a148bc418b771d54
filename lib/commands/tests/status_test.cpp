// The status snapshot and the setting commands that answer it.
#include "tuq/commands/status.hpp"

#include <gtest/gtest.h>

#include "commands_test_support.hpp"

namespace tuq::commands {
namespace {

using nlohmann::ordered_json;
using testing::Host;

// Drives the status snapshot through a Host's command calls. Each test builds a fresh Host, plants
// state under the commands (meta rows in the store, or flags on the shared state) and checks the
// JSON or error text that comes back. Writing meta directly lets a test store text that a setting
// command would clamp or refuse.
void set_meta(Host& host, std::string_view key, std::string_view value) {
  host.with_store([&](store::Store& s) { ASSERT_TRUE(s.set_meta(key, value).ok()); });
}

TEST(Status, BoundNeedsAReadableAccountIdWrapSaltAndKeyCommit) {
  Host host;
  set_meta(host, "login_name", "alice");
  set_meta(host, "wrap_salt", "w");
  set_meta(host, "key_commit", "k");
  // Leading digits are not enough: "12ab" leaves the account unbound although the other rows are
  // present, while the login name is still reported.
  set_meta(host, "account_id", "12ab");
  ordered_json s = host.ok("status");
  EXPECT_EQ(s["bound"], false);
  EXPECT_EQ(s["login_name"], "alice");
  set_meta(host, "account_id", "12");
  // This is 2^53 + 1, which a double cannot hold, so a detour through floating point would answer
  // 9007199254740992.
  set_meta(host, "last_sync_at", "9007199254740993");
  s = host.ok("status");
  EXPECT_EQ(s["bound"], true);
  EXPECT_EQ(s["last_sync_at"].get<std::int64_t>(), 9007199254740993);
  // The account's name and binding outlast a lock.
  host.unlock();
  EXPECT_EQ(host.ok("lock")["login_name"], "alice");
  EXPECT_EQ(host.ok("lock")["bound"], true);
  EXPECT_EQ(host.ok("lock")["unlocked"], false);
}

TEST(Status, PollIntervalAsStoredAndAsSet) {
  Host host;
  // Zero stays zero and other numbers are clamped to 5..3600, so 4 gives 5 and 99999 gives 3600.
  // Unreadable or negative text gives 5; outer spaces and a plus sign are accepted.
  const std::vector<std::pair<std::string, std::uint64_t>> stored = {
      {"0", 0}, {"4", 5}, {"99999", 3600}, {"abc", 5}, {" +60 ", 60}, {"-1", 5}};
  for (const auto& [text, seconds] : stored) {
    set_meta(host, "poll_interval_secs", text);
    EXPECT_EQ(host.ok("status")["poll_interval_secs"], seconds) << text;
  }
  EXPECT_EQ(host.ok("set_poll_interval", {{"seconds", 1}})["poll_interval_secs"], 5);
  EXPECT_EQ(host.ok("set_poll_interval", {{"seconds", 0}})["poll_interval_secs"], 0);
  EXPECT_EQ(host.ok("set_poll_interval", {{"seconds", 7200}})["poll_interval_secs"], 3600);
}

TEST(Status, SetServerUrlWithdrawsThePermissionAndAnswersTheSnapshot) {
  Host host;
  host.state().set_online_allowed(true);
  ordered_json s = host.ok("set_server_url", {{"url", " https://vault.example.com/// "}});
  EXPECT_EQ(s["server_url"], "https://vault.example.com");
  EXPECT_FALSE(host.state().online_allowed());  // the same address still withdraws it
  EXPECT_EQ(host.error("set_server_url", {{"url", "  //"}}), "服务端地址不能为空");
  EXPECT_EQ(host.error("set_server_url", {{"url", "http://example.com"}}),
            "服务端地址必须是 https（本地开发可以是 http://127.0.0.1）");
  EXPECT_EQ(host.ok("set_server_url", {{"url", "http://127.0.0.1:9"}})["server_url"],
            "http://127.0.0.1:9");
  // Granted again because set_server_url has withdrawn it; otherwise the check after pause_online
  // would pass without that command doing anything.
  host.state().set_online_allowed(true);
  EXPECT_EQ(host.ok("pause_online"), nullptr);
  EXPECT_FALSE(host.state().online_allowed());
}

TEST(Status, SessionFlagsWithoutAToken) {
  Host host;
  host.unlock();  // like an offline unlock: no token
  ordered_json s = host.ok("status");
  EXPECT_EQ(s["unlocked"], true);
  EXPECT_EQ(s["server_authenticated"], false);
}

TEST(Status, APoisonedStoreLockIsTheSharedStatesText) {
  Host host;
  host.state().store_mutex().poison();
  EXPECT_EQ(host.error("status"), "内部状态锁坏了");
  EXPECT_EQ(host.error("conflicts"), "内部状态锁坏了");
  EXPECT_EQ(host.ok("app_version"), "1.0.1");
}

}  // namespace
}  // namespace tuq::commands
