// The real updater against the fake update host: a verified package is saved
// with mode 0700 in a private directory and started, and the program is
// asked to end; a package failing any check is never saved nor started.

#include "tuq/desktop/update/http_updater.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>

#include "fake_server/fake_server.hpp"
#include "tuq/desktop/update/installer.hpp"
#include "update_fixtures.hpp"

namespace tuq::desktop::update {
namespace {

using namespace fixtures;

class HttpUpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new TempDir();
    mine_ = SigningKey::make(keys_->path(), "mine");
    other_ = SigningKey::make(keys_->path(), "other");
  }
  static void TearDownTestSuite() { delete keys_; }

  void SetUp() override {
    test::FakeServerOptions options;
    options.updates_dir = *dir_ / "host";
    fs::create_directories(*options.updates_dir);
    server_ = std::make_unique<test::FakeServer>(options);
    ASSERT_TRUE(server_->running());
    fs::create_directories(work_root());
  }

  fs::path host() const { return *dir_ / "host"; }
  fs::path work_root() const { return *dir_ / "work"; }
  fs::path marker() const { return *dir_ / "installed"; }
  std::string url(const std::string& path) const { return server_->base_url() + path; }

  // Publishes `content` as the package with `signature` (the signature
  // file's text) in the platforms form of the manifest.
  void publish(const std::string& content, const std::string& signature,
               const std::string& version = "1.2.0") {
    write_file(host() / "pkg" / "tuq-installer.run", content);
    const std::string manifest = R"({"version":")" + version +
                                 R"(","notes":"清单说明","platforms":{"linux-x86_64":{"url":")" +
                                 url("/updates/pkg/tuq-installer.run") + R"(","signature":")" +
                                 base64_of(signature) + R"("}}})";
    write_file(host() / "linux" / "x86_64" / "latest.json", manifest);
  }

  // A script package and its signature file made by the minisign tool.
  std::string signed_script(const SigningKey& key, bool legacy, std::string* content) {
    *content = installer_script(marker());
    const fs::path file = *dir_ / "script";
    write_file(file, *content);
    return key.sign(file, legacy);
  }

  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = server_->base_url() + std::string(kEndpointPath);
    c.pubkey = mine_.pubkey_base64();
    c.work_root = work_root();
    c.max_package_bytes = 64 * 1024;
    return c;
  }

  std::unique_ptr<Updater> obtain(UpdaterConfig c) {
    source_ = std::make_unique<HttpUpdaterSource>(
        std::move(c), [this] { ++exits_; },
        [this](const fs::path& program) {
          ++starts_;
          return start_detached(program);
        });
    auto updater = source_->obtain();
    EXPECT_TRUE(updater.ok()) << updater.error().display();
    return updater.ok() ? std::move(*updater) : nullptr;
  }

  // Checks and installs; answers the install error text, empty on success.
  std::string check_and_install(UpdaterConfig c) {
    auto updater = obtain(std::move(c));
    if (!updater) return "no updater";
    auto checked = updater->check();
    if (!checked.ok()) return "check: " + checked.error().display();
    if (!checked->has_value()) return "check: nothing";
    auto installed = updater->download_and_install(**checked);
    return installed.ok() ? std::string() : installed.error().display();
  }

  void expect_nothing_saved_or_run() {
    EXPECT_TRUE(files_below(work_root()).empty());
    EXPECT_EQ(starts_, 0);
    EXPECT_EQ(exits_, 0);
    EXPECT_FALSE(fs::exists(marker()));
  }

  static inline TempDir* keys_ = nullptr;
  static inline SigningKey mine_, other_;
  std::unique_ptr<TempDir> dir_ = std::make_unique<TempDir>();
  std::unique_ptr<test::FakeServer> server_;
  std::unique_ptr<HttpUpdaterSource> source_;
  std::atomic<int> starts_{0};
  std::atomic<int> exits_{0};
};

TEST_F(HttpUpdaterTest, AVerifiedPackageIsSavedPrivatelyStartedAndEndsTheProgram) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    fs::remove(marker());
    std::string content;
    const std::string sig = signed_script(mine_, legacy, &content);
    publish(content, sig);
    const int starts_before = starts_;
    const int exits_before = exits_;
    ASSERT_EQ(check_and_install(config()), "");
    EXPECT_EQ(starts_, starts_before + 1);
    EXPECT_EQ(exits_, exits_before + 1);
    ASSERT_TRUE(wait_for_file(marker()));

    // The installer ran in its own private directory, from a 0700 file
    // holding exactly the verified bytes.
    const fs::path ran_in = std::string(read_file(marker()), 0, read_file(marker()).size() - 1);
    EXPECT_EQ(ran_in.parent_path(), fs::canonical(work_root()));
    struct stat dir_stat {
    }, file_stat{};
    ASSERT_EQ(::stat(ran_in.c_str(), &dir_stat), 0);
    EXPECT_EQ(dir_stat.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((ran_in / "tuq-installer").c_str(), &file_stat), 0);
    EXPECT_EQ(file_stat.st_mode & 07777, 0700u);
    EXPECT_EQ(read_file(ran_in / "tuq-installer"), content);
    fs::remove_all(ran_in);
  }
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/updates/pkg/tuq-installer.run");
  EXPECT_EQ(requests.back().header("Accept"), "application/octet-stream");
}

TEST_F(HttpUpdaterTest, APackageFailingAnyCheckIsNeitherSavedNorRun) {
  std::string content;
  const std::string good = signed_script(mine_, false, &content);
  const std::string legacy = signed_script(mine_, true, &content);
  const std::string foreign = signed_script(other_, false, &content);
  std::string comment_changed = good;
  comment_changed.replace(comment_changed.find("tuq test package"), 3, "TUQ");
  std::string changed_byte = content;
  changed_byte[changed_byte.size() / 2] ^= 0x20;

  struct Case {
    const char* name;
    std::string content;
    std::string signature;
    std::string message;
  };
  const Case cases[] = {
      {"one byte changed", changed_byte, good,
       "更新包的签名校验失败：文件与签名对不上，可能被改动过"},
      {"one byte changed, legacy", changed_byte, legacy,
       "更新包的签名校验失败：文件与签名对不上，可能被改动过"},
      {"another key", content, foreign, "更新包不是用配置的公钥签名的（密钥 ID 不符）"},
      {"trusted comment changed", content, comment_changed,
       "更新包签名里的可信注释校验失败，签名可能被改动过"},
      {"truncated signature", content, good.substr(0, good.size() - 30),
       "更新包的签名文件不完整或格式不对"},
      {"over the cap", content + std::string(64 * 1024, '#'), good,
       "更新包超过 64 KiB 的大小上限，已丢弃"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.content, c.signature);
    EXPECT_EQ(check_and_install(config()), c.message);
    expect_nothing_saved_or_run();
  }
}

TEST_F(HttpUpdaterTest, DownloadFailuresAndRefusedAddresses) {
  std::string content;
  const std::string sig = signed_script(mine_, false, &content);
  publish(content, sig);
  fs::remove(host() / "pkg" / "tuq-installer.run");
  EXPECT_EQ(check_and_install(config()), "下载更新包失败：服务器返回 404");
  expect_nothing_saved_or_run();

  // A package address that is neither https nor 127.0.0.1 is not fetched.
  auto updater = obtain(config());
  ASSERT_TRUE(updater);
  server_->clear_requests();
  for (const char* bad : {"http://example.com/pkg", "http://127.0.0.1.example.net/pkg",
                          "ftp://127.0.0.1/pkg", "https://h/pkg with space"}) {
    auto installed = updater->download_and_install(Package{"1.2.0", "1.0.1", "", bad, ""});
    ASSERT_FALSE(installed.ok());
  }
  auto installed = updater->download_and_install(
      Package{"1.2.0", "1.0.1", "", "http://example.com/pkg", base64_of(sig)});
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().display(),
            "下载更新包失败：地址必须是 https（本地开发可以是 http://127.0.0.1）");
  EXPECT_EQ(server_->request_count(), 0u);
  expect_nothing_saved_or_run();
}

TEST_F(HttpUpdaterTest, AVerifiedPackageThatCannotStartIsRemoved) {
  const fs::path file = *dir_ / "not-a-program";
  write_file(file, std::string("\x7f"
                               "ELF but not really",
                               19));
  publish(read_file(file), mine_.sign(file));
  EXPECT_EQ(check_and_install(config()), "启动安装程序失败：Exec format error");
  EXPECT_EQ(starts_, 1);
  EXPECT_EQ(exits_, 0);
  EXPECT_TRUE(files_below(work_root()).empty());
}

TEST_F(HttpUpdaterTest, CheckReadsTheManifestOfThisPlatform) {
  auto updater = obtain(config());
  ASSERT_TRUE(updater);
  auto missing = updater->check();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "获取更新清单失败：服务器返回 404");
  EXPECT_EQ(server_->requests().back().path, "/updates/linux/x86_64/latest.json");

  write_file(host() / "linux" / "x86_64" / "latest.json",
             R"({"version":"1.3.0","url":"https://h/p","signature":"c2ln"})");
  auto top = updater->check();
  ASSERT_TRUE(top.ok() && top->has_value());
  EXPECT_EQ((*top)->version, "1.3.0");
  EXPECT_EQ((*top)->current_version, "1.0.1");

  write_file(host() / "linux" / "x86_64" / "latest.json", R"({"version":"1.0.1"})");
  auto same = updater->check();
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->has_value());
}

TEST_F(HttpUpdaterTest, AnUpdateHostWithAnUntrustedCertificateIsRefused) {
  // A self-signed certificate for 127.0.0.1: valid, but from no built-in root.
  const fs::path cert = *dir_ / "cert.pem";
  const fs::path key = *dir_ / "key.pem";
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      quoted(key.string()) + " -out " + quoted(cert.string()));
  test::FakeServerOptions options;
  options.tls_cert_file = cert.string();
  options.tls_key_file = key.string();
  options.updates_dir = host();
  test::FakeServer tls(options);
  ASSERT_TRUE(tls.running());
  write_file(host() / "linux" / "x86_64" / "latest.json", R"({"version":"1.0.1"})");

  UpdaterConfig c = config();
  c.endpoint = tls.base_url() + std::string(kEndpointPath);
  ASSERT_TRUE(c.endpoint.starts_with("https://127.0.0.1:"));
  auto updater = obtain(c);
  ASSERT_TRUE(updater);
  auto checked = updater->check();
  ASSERT_FALSE(checked.ok());
  EXPECT_TRUE(checked.error().display().starts_with("获取更新清单失败：SSL certificate problem"))
      << checked.error().display();
  EXPECT_EQ(tls.request_count(), 0u);
}

TEST_F(HttpUpdaterTest, ObtainRefusesAnUnusableConfiguration) {
  struct Case {
    const char* name;
    std::function<void(UpdaterConfig&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"key missing", [](UpdaterConfig& c) { c.pubkey.clear(); },
       "更新公钥无效：不是 minisign 公钥"},
      {"key damaged", [](UpdaterConfig& c) { c.pubkey.resize(100); },
       "更新公钥无效：不是 minisign 公钥"},
      {"no endpoint", [](UpdaterConfig& c) { c.endpoint.clear(); }, "没有配置更新地址"},
      {"plain http elsewhere",
       [](UpdaterConfig& c) { c.endpoint = "http://updates.example/latest.json"; },
       "更新地址必须是 https（本地开发可以是 http://127.0.0.1）"},
  };
  for (const Case& c : cases) {
    UpdaterConfig changed = config();
    c.change(changed);
    HttpUpdaterSource source(std::move(changed), {});
    auto updater = source.obtain();
    ASSERT_FALSE(updater.ok()) << c.name;
    EXPECT_EQ(updater.error().display(), c.message) << c.name;
  }
  EXPECT_EQ(built_in_config().endpoint.substr(built_in_config().endpoint.find("/updates/")),
            "/updates/{{target}}/{{arch}}/latest.json");
  EXPECT_TRUE(HttpUpdaterSource(built_in_config(), {}).obtain().ok());
}

}  // namespace
}  // namespace tuq::desktop::update
