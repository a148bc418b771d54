#include "app/startup.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/app_config.hpp"
#include "app/data_dir.hpp"
#include "app/data_dir_lock.hpp"
#include "app/legacy_migration.hpp"
#include "app/test_modes.hpp"
#include "app/update_wiring.hpp"
#include "app/vault_files.hpp"
#include "shell/page_files.hpp"
#include "tuq/base/diag.hpp"
#include "tuq/client/poller.hpp"
#include "tuq/desktop/build_config.hpp"
#include "tuq/store/store.hpp"

namespace tuq::desktop {
namespace {

constexpr int kExitStore = 1;
constexpr int kExitFramework = 101;
// The longest a background round waits for the page's first listing after an
// unlock: a large vault's listing takes a few seconds on a busy machine, and
// a page that never lists must not hold synchronisation back for long.
constexpr std::chrono::seconds kFirstListingWait{5};

struct OpenedVault {
  std::optional<DataDirLock> lock;  // none where the file system has no locks
  store::Store store;
  std::string server_url;
};

struct VaultFailure {
  std::string text;
  bool held = false;  // another program has the data directory
};

// Steps 6 to 8: the directory, kept to its owner and to this program, the
// database, the stored server address.
Result<OpenedVault, VaultFailure> open_vault(const std::filesystem::path& db_path) {
  const std::filesystem::path dir = db_path.parent_path();
  if (auto made = make_private_dir(dir); !made.ok()) {
    return fail(VaultFailure{"建不了数据目录：" + made.error()});
  }
  auto taken = DataDirLock::take(dir);
  if (!taken.ok() && taken.error().failure == DataDirLock::Failure::Held) {
    return fail(VaultFailure{taken.error().text, true});
  }
  std::optional<DataDirLock> lock;
  if (taken.ok()) lock.emplace(std::move(taken).value());
  if (auto made = make_private_db(db_path); !made.ok()) {
    return fail(VaultFailure{"本地库文件不能只给自己用：" + made.error()});
  }
  auto opened = store::Store::open(sqlite_file_name(db_path));
  if (!opened.ok()) return fail(VaultFailure{opened.error().display()});
  store::Store store = std::move(opened).value();
  auto stored = store.get_meta("server_url");
  if (!stored.ok()) return fail(VaultFailure{stored.error().display()});
  std::string url = stored->value_or(std::string(build::kDefaultServerUrl));
  return OpenedVault{std::move(lock), std::move(store), std::move(url)};
}

// What the page's commands run against.
struct CommandHost {
  std::shared_ptr<client::AppState> state;
  std::unique_ptr<commands::UpdateService> updates;
  commands::Context context;
};

}  // namespace

int run_desktop(const StartupHooks& hooks) {
  // 1-2. Where the vault lives.
  const std::filesystem::path dir = data_dir();
  const std::filesystem::path db_path = dir / "tuq.db";

  // 3-5. The test-mode switches.
  const TestModes modes = read_test_modes();
  if (modes.self_test) diag::line("[tuq] 自检模式：界面启动后会跑一遍命令面自检");
  if (modes.flow_test) diag::line("[tuq] 流程自检模式：界面启动后会跑一遍成功路径");

  // 6-8. Nothing is shared yet: any failure ends here with code 1. The lock
  // on the data directory is held in `vault` until the program ends.
  auto vault = open_vault(db_path);
  if (!vault.ok() && vault.error().held) {
    diag::line(DataDirLock::held_line(dir));
    return kExitStore;
  }
  if (!vault.ok()) {
    diag::line("[tuq] 打不开本地库 " + quoted_path(db_path) + "：" + vault.error().text);
    return kExitStore;
  }

  // The web view's data (local storage) lives in the data directory and is
  // private too; the web view makes the folder itself should this fail.
  const std::filesystem::path web_data_dir = dir / "webview";
  (void)make_private_dir(web_data_dir);

  // 9. The shared state; no command reaches the server until the update gate
  // grants the permission.
  auto state =
      std::make_shared<client::AppState>(std::move(vault->store), std::move(vault->server_url));
  state->set_online_allowed(false);

  // 10. Addresses of earlier releases.
  migrate_legacy_server_url(*state, build::kLegacyServerUrls, build::kDefaultServerUrl);

  // 11.
  diag::line("[tuq] 本地库：" + quoted_path(db_path));
  diag::line("[tuq] 服务端：" + state->server_url().value_or(std::string()));

  // 12. The window system, the command host and the window with its page.
  if (find_page_file(kAppConfig.window.page) == std::nullopt) {
    diag::line("[tuq] 程序里没有界面文件 index.html，启动不了");
    return kExitFramework;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    diag::line(
        "[tuq] 起不了桌面框架：连不上图形显示（没有 DISPLAY / WAYLAND_DISPLAY，"
        "或者打不开）");
    return kExitFramework;
  }
  auto host = std::make_unique<CommandHost>(
      CommandHost{state, make_update_service(), commands::Context{*state, dir, nullptr}});
  host->context.updates = host->updates.get();
  auto dispatch = hooks.dispatch
                      ? hooks.dispatch
                      : [](const commands::Context& ctx, std::string_view name,
                           std::string_view args) { return commands::dispatch(ctx, name, args); };

  ShellOptions options;
  options.web_data_dir = web_data_dir;
  options.test_mode = modes.any();
  options.page = hooks.page;
  options.dispatch = [dispatch, context = &host->context](std::string_view name,
                                                          std::string_view args) {
    return dispatch(*context, name, args);
  };
  options.is_async = [](std::string_view name) { return commands::runs_async(name); };
  // After an unlock the first background round waits until the page has
  // drawn its first listing: at tens of thousands of entries the page takes
  // that listing in for a while after the command answered it, and a pull
  // meanwhile would share the processor with it.
  options.on_listing_shown = [weak = std::weak_ptr<client::AppState>(state)] {
    if (auto held = weak.lock()) held->note_listing();
  };
  auto shell = Shell::create(kAppConfig, std::move(options));
  if (!shell.ok()) {
    diag::line("[tuq] 起不了桌面框架：" + shell.error());
    return kExitFramework;
  }
  if (hooks.on_shell) hooks.on_shell(*shell, state);

  // 13. The poller, for the life of the process. After an unlock the page's
  // first listing is drawn before the first background round.
  state->set_first_listing_wait(kFirstListingWait);
  auto poller = client::poller::spawn(state, make_event_sink(*shell));
  if (!poller.ok()) {
    diag::line("[tuq] " + poller.error().message());
    return kExitFramework;
  }

  // 14. Until the window is closed.
  (*shell)->run();
  // The shell first: it waits for the commands under way, which use the host.
  shell->reset();
  return 0;
}

}  // namespace tuq::desktop
