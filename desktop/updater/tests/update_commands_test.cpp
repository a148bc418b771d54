// check_update and install_update over a stand-in updater, with the version
// policy served by the fake server: every outcome of policy × updater, the
// online permission each leaves, the generation race and the self-test mode.

#include "tuq/desktop/update/update_commands.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fake_server/fake_server.hpp"
#include "tuq/client/backend_client.hpp"

namespace tuq::desktop::update {
namespace {

using client::AppState;
using nlohmann::ordered_json;

enum class Offer { Package, Nothing, Fails, NotConfigured };

// What the stand-in updater does, and what was asked of it.
struct Script {
  Offer offer = Offer::Nothing;
  std::string version = "1.2.1";
  std::string notes = "清单说明";
  bool install_fails = false;
  int obtained = 0;
  int checked = 0;
  int installed = 0;
};

class StandInUpdater final : public Updater {
 public:
  explicit StandInUpdater(Script& s) : s_(s) {}
  UpdateResult<std::optional<Package>> check() override {
    ++s_.checked;
    if (s_.offer == Offer::Fails) return fail(UpdateError("源站挂了"));
    if (s_.offer == Offer::Nothing) return std::optional<Package>();
    return std::optional<Package>(Package{s_.version, "1.0.1-as-seen", s_.notes, "u", "s"});
  }
  UpdateResult<void> download_and_install(const Package& package) override {
    EXPECT_EQ(package.version, s_.version);
    ++s_.installed;
    if (s_.install_fails) return fail(UpdateError("下载更新包失败：服务器返回 404"));
    return {};
  }

 private:
  Script& s_;
};

class StandInSource final : public UpdaterSource {
 public:
  explicit StandInSource(Script& s) : s_(s) {}
  UpdateResult<std::unique_ptr<Updater>> obtain() override {
    ++s_.obtained;
    if (s_.offer == Offer::NotConfigured)
      return fail(UpdateError("更新公钥无效：不是 minisign 公钥"));
    return std::unique_ptr<Updater>(std::make_unique<StandInUpdater>(s_));
  }

 private:
  Script& s_;
};

enum class Policy { Current, Optional, Required };

std::string policy_body(Policy p, const std::string& notes = "修复若干问题",
                        const std::string& reason = "安全修复") {
  ordered_json j;
  j["latestVersion"] = p == Policy::Current ? "1.0.1" : "1.2.0";
  j["minimumSupportedVersion"] = p == Policy::Required ? "1.1.0" : "1.0.0";
  j["updateAvailable"] = p != Policy::Current;
  j["updateRequired"] = p == Policy::Required;
  j["forceReason"] = reason;
  j["releaseNotes"] = notes;
  j["checkAfterSeconds"] = 3600;
  j["downloadPageUrl"] = "https://tuq.example/download";
  return j.dump();
}

ordered_json dto(bool available, bool required, bool installable, const char* version,
                 const char* current, const char* minimum, const char* notes,
                 const char* force_reason) {
  return ordered_json{{"available", available},
                      {"required", required},
                      {"installable", installable},
                      {"version", version},
                      {"current_version", current},
                      {"minimum_version", minimum},
                      {"notes", notes},
                      {"force_reason", force_reason},
                      {"download_page_url", "https://tuq.example/download"},
                      {"check_after_seconds", 3600}};
}

class UpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    auto store = store::Store::open_in_memory();
    ASSERT_TRUE(store.ok());
    state_ = std::make_unique<AppState>(std::move(*store), server_.base_url());
  }

  UpdateCommands commands(
      std::function<bool()> self_test = [] { return false; }, PolicyFetch fetch = {}) {
    return UpdateCommands(std::make_unique<StandInSource>(script_), std::move(self_test),
                          std::move(fetch));
  }

  test::FakeServer server_;
  std::unique_ptr<AppState> state_;
  Script script_;
};

TEST_F(UpdateCommandsTest, CheckUpdateOutcomes) {
  constexpr const char* kNoPackageRequired =
      "当前版本必须更新到 1.2.0，但没有找到可安装的更新包。请前往 "
      "https://tuq.example/download 手动下载。 原因：安全修复";
  constexpr const char* kCheckFailedRequired =
      "当前版本必须更新，但检查安装包失败：源站挂了。请前往 https://tuq.example/download "
      "手动下载。 原因：安全修复";
  struct Case {
    const char* name;
    Policy policy;
    Offer offer;
    std::optional<ordered_json> answer;  // else the error text
    std::string error;
    bool online;
    std::string notes = "修复若干问题";
    std::string reason = "安全修复";
    std::string package_version = "1.2.1";
  };
  const Case cases[] = {
      {"current, offered", Policy::Current, Offer::Package,
       dto(false, false, false, "1.2.1", "1.0.1-as-seen", "1.0.0", "修复若干问题", "安全修复"), "",
       true},
      {"current, nothing", Policy::Current, Offer::Nothing,
       dto(false, false, false, "", "1.0.1", "1.0.0", "修复若干问题", ""), "", true},
      {"current, nothing, notes as sent", Policy::Current, Offer::Nothing,
       dto(false, false, false, "", "1.0.1", "1.0.0", "  ", ""), "", true, "  "},
      {"current, fails", Policy::Current, Offer::Fails,
       dto(false, false, false, "", "1.0.1", "1.0.0", "修复若干问题", ""), "", true},
      {"optional, offered", Policy::Optional, Offer::Package,
       dto(true, false, true, "1.2.1", "1.0.1-as-seen", "1.0.0", "修复若干问题", "安全修复"), "",
       true},
      {"optional, offered, blank notes", Policy::Optional, Offer::Package,
       dto(true, false, true, "1.2.1", "1.0.1-as-seen", "1.0.0", "清单说明", "安全修复"), "", true,
       " \t"},
      {"optional, nothing", Policy::Optional, Offer::Nothing,
       dto(true, false, false, "1.2.0", "1.0.1", "1.0.0", "修复若干问题", ""), "", true},
      {"optional, fails", Policy::Optional, Offer::Fails,
       dto(true, false, false, "1.2.0", "1.0.1", "1.0.0", "修复若干问题", ""), "", true},
      {"optional, fails, blank notes", Policy::Optional, Offer::Fails,
       dto(true, false, false, "1.2.0", "1.0.1", "1.0.0", "自动更新源暂时不可用：源站挂了", ""), "",
       true, "   "},
      {"required, offered", Policy::Required, Offer::Package,
       dto(true, true, true, "1.2.1", "1.0.1-as-seen", "1.1.0", "修复若干问题", "安全修复"), "",
       false},
      {"required, nothing", Policy::Required, Offer::Nothing, std::nullopt, kNoPackageRequired,
       false},
      {"required, nothing, no reason", Policy::Required, Offer::Nothing, std::nullopt,
       "当前版本必须更新到 1.2.0，但没有找到可安装的更新包。请前往 "
       "https://tuq.example/download 手动下载。",
       false, "修复若干问题", " "},
      {"required, fails", Policy::Required, Offer::Fails, std::nullopt, kCheckFailedRequired,
       false},
      {"required, offered below the minimum", Policy::Required, Offer::Package, std::nullopt,
       "服务器的回答看不懂：更新包版本 1.0.9 低于最低要求 1.1.0", false, "修复若干问题", "安全修复",
       "1.0.9"},
      {"optional, offered below the minimum", Policy::Optional, Offer::Package,
       dto(true, false, true, "0.9.0", "1.0.1-as-seen", "1.0.0", "修复若干问题", "安全修复"), "",
       true, "修复若干问题", "安全修复", "0.9.0"},
      {"current, not configured", Policy::Current, Offer::NotConfigured, std::nullopt,
       "更新功能没配好：更新公钥无效：不是 minisign 公钥", true},
      {"required, not configured", Policy::Required, Offer::NotConfigured, std::nullopt,
       "更新功能没配好：更新公钥无效：不是 minisign 公钥", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_policy_body(policy_body(c.policy, c.notes, c.reason));
    script_ = Script{};
    script_.offer = c.offer;
    script_.version = c.package_version;
    state_->set_online_allowed(!c.online);  // the check must set it either way

    auto answer = commands().check_update(*state_);
    if (c.answer) {
      ASSERT_TRUE(answer.ok()) << answer.error().message();
      EXPECT_EQ(answer->dump(), c.answer->dump());
    } else {
      ASSERT_FALSE(answer.ok()) << answer->dump();
      EXPECT_EQ(answer.error().message(), c.error);
    }
    EXPECT_EQ(state_->online_allowed(), c.online);
    EXPECT_EQ(script_.installed, 0);
  }
}

TEST_F(UpdateCommandsTest, InstallUpdateOutcomes) {
  struct Case {
    const char* name;
    Policy policy;
    Offer offer;
    std::string error;  // empty: answers null
    bool online;
    int installed;
    bool install_fails = false;
    std::string package_version = "1.2.1";
  };
  const Case cases[] = {
      {"current, offered", Policy::Current, Offer::Package, "", true, 1},
      {"current, nothing", Policy::Current, Offer::Nothing, "已经是最新版本了", true, 0},
      {"current, fails", Policy::Current, Offer::Fails, "检查更新失败：源站挂了", true, 0},
      {"optional, offered", Policy::Optional, Offer::Package, "", true, 1},
      {"optional, nothing", Policy::Optional, Offer::Nothing, "已经是最新版本了", true, 0},
      {"optional, fails", Policy::Optional, Offer::Fails, "检查更新失败：源站挂了", true, 0},
      {"required, offered", Policy::Required, Offer::Package, "", false, 1},
      {"required, nothing", Policy::Required, Offer::Nothing, "已经是最新版本了", false, 0},
      {"required, fails", Policy::Required, Offer::Fails, "检查更新失败：源站挂了", false, 0},
      {"required, below the minimum", Policy::Required, Offer::Package,
       "服务器的回答看不懂：更新包版本 1.0.9 低于最低要求 1.1.0", false, 0, false, "1.0.9"},
      {"optional, download fails", Policy::Optional, Offer::Package,
       "安装更新失败：下载更新包失败：服务器返回 404", true, 1, true},
      {"optional, not configured", Policy::Optional, Offer::NotConfigured,
       "更新功能没配好：更新公钥无效：不是 minisign 公钥", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set_policy_body(policy_body(c.policy));
    script_ = Script{};
    script_.offer = c.offer;
    script_.version = c.package_version;
    script_.install_fails = c.install_fails;
    state_->set_online_allowed(!c.online);

    auto answer = commands().install_update(*state_);
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok()) << answer.error().message();
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().message(), c.error);
    }
    EXPECT_EQ(state_->online_allowed(), c.online);
    EXPECT_EQ(script_.installed, c.installed);
  }
}

TEST_F(UpdateCommandsTest, AFailedPolicyLeavesCheckWithdrawnAndInstallUntouched) {
  const std::string body = R"({"error":"boom","message":"坏了"})";
  server_.script("GET /v1/client/update-policy", {.status = 500, .body = body});
  const std::string expected = client::BackendClient::error_from_parts(500, body).display();

  state_->set_online_allowed(true);
  auto checked = commands().check_update(*state_);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), expected);
  EXPECT_FALSE(state_->online_allowed());

  // install_update does not withdraw the permission before its check.
  state_->set_online_allowed(true);
  auto installed = commands().install_update(*state_);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message(), expected);
  EXPECT_TRUE(state_->online_allowed());
  EXPECT_EQ(script_.obtained, 0);

  // An inconsistent policy is refused with the validation text.
  server_.clear_scripts();
  server_.set_policy_body(
      R"({"latestVersion":"1.2.0","minimumSupportedVersion":"1.1.0","updateAvailable":true,
          "updateRequired":false,"forceReason":"","releaseNotes":"","checkAfterSeconds":60,
          "downloadPageUrl":"https://tuq.example/download"})");
  state_->set_online_allowed(true);
  checked = commands().check_update(*state_);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(),
            "服务器的回答看不懂：更新策略无效：是否必须更新与最低版本不一致");
  EXPECT_FALSE(state_->online_allowed());
}

TEST_F(UpdateCommandsTest, AServerChangeDuringTheCheckLeavesThePermissionWithdrawn) {
  server_.set_policy_body(policy_body(Policy::Current));
  const std::string other_server = "http://127.0.0.1:1";
  const PolicyFetch change_then_fetch = [&](std::string url, std::string version) {
    EXPECT_EQ(url, server_.base_url());
    EXPECT_TRUE(state_->set_server_url(other_server).ok());
    auto backend = client::BackendClient::new_with_version(url, version);
    return backend->update_policy(version);
  };
  constexpr const char* kChanged = "服务端地址已变更，旧服务器的版本策略已忽略，请重新检查";

  auto checked = commands([] { return false; }, change_then_fetch).check_update(*state_);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), kChanged);
  EXPECT_FALSE(state_->online_allowed());

  state_->set_online_allowed(true);  // granted for the new address meanwhile, say
  server_.set_policy_body(policy_body(Policy::Current));
  const std::string first = state_->server_url().value();
  const PolicyFetch change_back = [&](std::string, std::string version) {
    EXPECT_TRUE(state_->set_server_url(server_.base_url()).ok());
    auto backend = client::BackendClient::new_with_version(server_.base_url(), version);
    return backend->update_policy(version);
  };
  auto installed = commands([] { return false; }, change_back).install_update(*state_);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message(), kChanged);
  EXPECT_FALSE(state_->online_allowed());
  EXPECT_EQ(script_.obtained, 0);
  EXPECT_EQ(first, other_server);
}

TEST_F(UpdateCommandsTest, AWorkerThatDiesIsReportedAndGrantsNothing) {
  const PolicyFetch dies = [](std::string,
                              std::string) -> client::HttpResult<client::UpdatePolicy> {
    throw std::runtime_error("worker aborted");
  };
  state_->set_online_allowed(true);
  auto checked = commands([] { return false; }, dies).check_update(*state_);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), "检查更新策略失败：worker aborted");
  EXPECT_FALSE(state_->online_allowed());

  auto installed = commands([] { return false; }, dies).install_update(*state_);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message(), "安装前复查更新策略失败：worker aborted");
  EXPECT_FALSE(state_->online_allowed());
  EXPECT_EQ(script_.obtained, 0);
}

TEST_F(UpdateCommandsTest, InstallInSelfTestModeRefusesAndDoesNothing) {
  server_.set_policy_body(policy_body(Policy::Optional));
  script_.offer = Offer::Package;
  int asked = 0;
  auto install = commands([&] { return ++asked > 0; });
  auto answer = install.install_update(*state_);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(),
            "自检模式下不安装更新（那会改这台机器上的安装，而且应用会中途退出）");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(script_.obtained, 0);
  EXPECT_EQ(script_.installed, 0);
  EXPECT_FALSE(state_->online_allowed());
}

TEST(SelfTestSwitch, ReadsTheEnvironmentAtEachCall) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{nullptr, false}, {"", false},   {" \t\u3000", false},
                        {"1", true},      {" 0 ", true}, {"\xff", false}};
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("TUQ_SELFTEST");
    } else {
      ::setenv("TUQ_SELFTEST", c.value, 1);
    }
    EXPECT_EQ(self_test_switch_on(), c.on) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("TUQ_SELFTEST");
}

}  // namespace
}  // namespace tuq::desktop::update
