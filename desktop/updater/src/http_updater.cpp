/*
 * Turns the configured endpoint into an updater that reads a manifest over HTTP, then downloads,
 * verifies and starts the installer it names. HttpUpdaterSource::obtain decodes the public key and
 * settles the manifest address, so a bad setting shows up there and not at construction. The
 * Package that comes out of check is what download_and_install expects. The downloaded bytes stay
 * in memory until minisign::verify accepts them; then they are written to a private directory and
 * started, and the program is asked to exit last.
 */
#include "tuq/desktop/update/http_updater.hpp"

#include <string>
#include <system_error>

#include "fetch.hpp"
#include "tuq/base/diag.hpp"
#include "tuq/crypto/kdf.hpp"
#include "tuq/desktop/update/installer.hpp"
#include "tuq/desktop/update/manifest.hpp"
#include "tuq/desktop/update/minisign.hpp"

namespace tuq::desktop::update {
namespace {

constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::string_view kInstallerName = "tuq-installer";

// The search resumes after the inserted text, so a value that itself contains the placeholder is
// not expanded again. `from` must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Picks the largest unit that divides evenly, so the figure is never rounded: 1572864 is no whole
// number of MiB and gives "1536 KiB".
std::string size_text(std::uint64_t bytes) {
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " 字节";
}

class HttpUpdater final : public Updater {
 public:
  HttpUpdater(UpdaterConfig config, std::string manifest_url, minisign::PublicKey key,
              std::function<void()> request_exit, InstallerStart start)
      : config_(std::move(config)),
        manifest_url_(std::move(manifest_url)),
        key_(key),
        request_exit_(std::move(request_exit)),
        start_(std::move(start)) {}

  UpdateResult<std::optional<Package>> check() override {
    detail::FetchRequest request;
    request.url = manifest_url_;
    request.accept = "application/json";
    request.max_bytes = kMaxManifestBytes;
    request.connect_timeout = config_.timeout;
    request.total_timeout = config_.timeout;
    request.what = "获取更新清单";
    request.too_large = "更新清单大得不正常（超过 1 MiB），没有读取";
    TUQ_TRY(std::vector<std::uint8_t> body, detail::fetch(request));
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // The platform key joins both names, as in "linux-x86_64". `text` only views `body`, which
    // lives until this call has returned.
    return read_manifest(text, config_.target + "-" + config_.arch, config_.current_version);
  }

  UpdateResult<void> download_and_install(const Package& package) override {
    // The manifest carries the whole signature file as base64. Decoding it before the download
    // means an unreadable signature costs no transfer.
    auto signature = crypto::kdf::base64_decode(package.signature);
    if (!signature) return fail(UpdateError("更新包的签名看不懂（不是 base64）"));
    const std::string_view signature_text(reinterpret_cast<const char*>(signature->data()),
                                          signature->size());

    detail::FetchRequest request;
    request.url = package.url;
    request.accept = "application/octet-stream";
    request.max_bytes = config_.max_package_bytes;
    request.connect_timeout = config_.timeout;
    request.what = "下载更新包";
    request.too_large =
        "更新包超过 " + size_text(config_.max_package_bytes) + " 的大小上限，已丢弃";
    TUQ_TRY(std::vector<std::uint8_t> bytes, detail::fetch(request));

    // Nothing reaches the disk before the signature holds.
    TUQ_TRY_VOID(minisign::verify(key_, signature_text, bytes));

    std::error_code ec;
    const std::filesystem::path root =
        config_.work_root.empty() ? std::filesystem::temp_directory_path(ec) : config_.work_root;
    if (ec) return fail(UpdateError("找不到临时目录：" + ec.message()));
    // From here an early return destroys `dir`, which removes the directory and the program in it.
    TUQ_TRY(PrivateDir dir, PrivateDir::make(root));
    const std::filesystem::path program = dir.path() / kInstallerName;
    TUQ_TRY_VOID(write_program(program, bytes));
    TUQ_TRY_VOID(start_ ? start_(program) : start_detached(program));
    // The installer now runs from this directory, so it has to outlive `dir`.
    dir.keep();
    diag::line("[tuq] 更新包 " + package.version + " 已校验，安装程序已启动：" + program.string());
    if (request_exit_) request_exit_();
    return {};
  }

 private:
  UpdaterConfig config_;
  std::string manifest_url_;
  minisign::PublicKey key_;
  std::function<void()> request_exit_;
  InstallerStart start_;
};

}  // namespace

HttpUpdaterSource::HttpUpdaterSource(UpdaterConfig config, std::function<void()> request_exit,
                                     InstallerStart start)
    : config_(std::move(config)),
      request_exit_(std::move(request_exit)),
      start_(std::move(start)) {}

UpdateResult<std::unique_ptr<Updater>> HttpUpdaterSource::obtain() {
  TUQ_TRY(minisign::PublicKey key, minisign::decode_public_key(config_.pubkey));
  std::string url = replace_all(config_.endpoint, "{{target}}", config_.target);
  url = replace_all(std::move(url), "{{arch}}", config_.arch);
  if (url.empty()) return fail(UpdateError("没有配置更新地址"));
  // Tested after the placeholders are filled in, so the rule applies to the address that is really
  // requested.
  if (!detail::allowed_url(url)) {
    return fail(UpdateError("更新地址必须是 https（本地开发可以是 http://127.0.0.1）"));
  }
  // config_ and the callbacks are copied, so obtain can be called again; UpdateCommands does so
  // for each command.
  return std::unique_ptr<Updater>(
      std::make_unique<HttpUpdater>(config_, std::move(url), key, request_exit_, start_));
}

}  // namespace tuq::desktop::update
