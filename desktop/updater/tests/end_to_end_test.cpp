// The whole path against the fake server: the version policy from the API,
// a signed manifest and package from the update host, the real updater and
// a detached installer that leaves a marker; the program is asked to end.

#include <gtest/gtest.h>

#include <atomic>

#include "fake_server/fake_server.hpp"
#include "tuq/desktop/update/http_updater.hpp"
#include "tuq/desktop/update/update_commands.hpp"
#include "update_fixtures.hpp"

namespace tuq::desktop::update {
namespace {

using namespace fixtures;

// Sets up a release signed by `key_` on the fake server, plus an application state pointing at
// that server. Each test builds its own UpdateCommands and reads `exits_` to see how often the
// updater asked the program to end.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = SigningKey::make(dir_.path(), "release");
    test::FakeServerOptions options;
    options.updates_dir = dir_ / "host";
    fs::create_directories(*options.updates_dir);
    server_ = std::make_unique<test::FakeServer>(options);
    ASSERT_TRUE(server_->running());
    // Names the same version as the manifest below, since check_update lets the policy judge the
    // package's version.
    server_->set_policy_versions("1.2.0", "1.0.0");

    // The package and the manifest in its top-level form.
    write_file(dir_ / "host" / "pkg" / "tuq-1.2.0.run", installer_script(marker()));
    // Signs the file as it is on disk, so the package has to be written first.
    const std::string signature = key_.sign(dir_ / "host" / "pkg" / "tuq-1.2.0.run");
    // The path is what the endpoint becomes once target and arch are filled in. The signature is
    // base64 of the whole signature file, the form download_and_install decodes.
    write_file(dir_ / "host" / "linux" / "x86_64" / "latest.json",
               R"({"version":"1.2.0","notes":"新版本","pub_date":"2026-12-16T00:00:00Z","url":")" +
                   server_->base_url() + R"(/updates/pkg/tuq-1.2.0.run","signature":")" +
                   base64_of(signature) + R"("})");

    auto store = store::Store::open_in_memory();
    ASSERT_TRUE(store.ok());
    state_ = std::make_unique<client::AppState>(std::move(*store), server_->base_url());
    state_->set_online_allowed(false);  // as start-up leaves it
  }

  fs::path marker() const { return dir_ / "installed"; }

  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = server_->base_url() + std::string(kEndpointPath);
    c.pubkey = key_.pubkey_base64();
    // Package directories are created under `dir_` instead of the system's temporary directory.
    c.work_root = dir_.path();
    return c;
  }

  // Declared first and so destroyed last: the server serves its files from this directory.
  TempDir dir_;
  SigningKey key_;
  std::unique_ptr<test::FakeServer> server_;
  std::unique_ptr<client::AppState> state_;
  std::atomic<int> exits_{0};
};

TEST_F(EndToEndTest, CheckThenInstallRunsTheInstallerAndEndsTheProgram) {
  UpdateCommands commands(std::make_unique<HttpUpdaterSource>(config(), [this] { ++exits_; }),
                          [] { return false; });

  auto checked = commands.check_update(*state_);
  ASSERT_TRUE(checked.ok()) << checked.error().message();
  EXPECT_EQ((*checked)["installable"], true);
  EXPECT_EQ((*checked)["version"], "1.2.0");
  EXPECT_EQ((*checked)["notes"], "新版本");
  EXPECT_TRUE(state_->online_allowed());
  // A check alone must not start the installer.
  EXPECT_FALSE(fs::exists(marker()));

  auto installed = commands.install_update(*state_);
  ASSERT_TRUE(installed.ok()) << installed.error().message();
  EXPECT_EQ(exits_, 1);
  // The installer runs on its own after install_update has returned, so its marker may appear
  // later.
  ASSERT_TRUE(wait_for_file(marker()));
  EXPECT_TRUE(state_->online_allowed());

  std::vector<std::string> paths;
  for (const auto& r : server_->requests())
    paths.push_back(r.path);
  // The second policy and manifest requests show that install_update relies on no earlier check;
  // the package is fetched once, by the install.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/v1/client/update-policy", "/updates/linux/x86_64/latest.json",
                       "/v1/client/update-policy", "/updates/linux/x86_64/latest.json",
                       "/updates/pkg/tuq-1.2.0.run"}));
}

TEST_F(EndToEndTest, AnotherKeysReleaseIsRefusedEndToEnd) {
  const SigningKey stranger = SigningKey::make(dir_.path(), "stranger");
  UpdaterConfig c = config();
  c.pubkey = stranger.pubkey_base64();
  // A directory of its own, because `dir_` already holds the host files and would never be empty.
  c.work_root = dir_ / "work";
  fs::create_directories(c.work_root);
  UpdateCommands commands(std::make_unique<HttpUpdaterSource>(c, [this] { ++exits_; }),
                          [] { return false; });
  auto installed = commands.install_update(*state_);
  ASSERT_FALSE(installed.ok());
  // The stranger's key ID differs, so verify stops there, before it checks a signature.
  EXPECT_EQ(installed.error().message(),
            "安装更新失败：更新包不是用配置的公钥签名的（密钥 ID 不符）");
  EXPECT_EQ(exits_, 0);
  // Verification comes before PrivateDir::make, so a refused package leaves no file behind.
  EXPECT_TRUE(files_below(c.work_root).empty());
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(EndToEndTest, SelfTestModeDownloadsNothing) {
  UpdateCommands commands(std::make_unique<HttpUpdaterSource>(config(), [this] { ++exits_; }),
                          [] { return true; });
  auto installed = commands.install_update(*state_);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message(),
            "自检模式下不安装更新（那会改这台机器上的安装，而且应用会中途退出）");
  // Not even the policy is requested, as the self-test switch is the first thing install_update
  // looks at.
  EXPECT_EQ(server_->request_count(), 0u);
  EXPECT_EQ(exits_, 0);
  EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
}  // namespace tuq::desktop::update
