/*
 * Answers the check and install commands by combining the server's version policy with what the
 * updater finds. Both go through confirm_policy, which fetches and validates the policy and then
 * sets the online permission for the server address it asked; only after that is an updater
 * obtained and its manifest checked. install_update repeats all of this and takes nothing over
 * from an earlier check. The two differ when no package can be had: the check may still answer
 * with release notes, while the install fails.
 */
#include "tuq/desktop/update/update_commands.hpp"

#include <exception>
#include <future>
#include <optional>
#include <utility>

#include "tuq/base/text.hpp"
#include "tuq/client/backend_client.hpp"
#include "tuq/client/flow.hpp"

namespace tuq::desktop::update {

using client::AppState;
using client::CommandError;
using client::CommandResult;
using client::UpdatePolicy;
using nlohmann::ordered_json;

namespace {

// The texts ending in a colon are prefixes that error() joins to a reason; the others stand alone
// as whole messages.
constexpr std::string_view kCheckWorkerFailed = "检查更新策略失败：";
constexpr std::string_view kInstallWorkerFailed = "安装前复查更新策略失败：";
constexpr std::string_view kGenerationChanged =
    "服务端地址已变更，旧服务器的版本策略已忽略，请重新检查";
constexpr std::string_view kNotConfigured = "更新功能没配好：";
constexpr std::string_view kSourceUnavailable = "自动更新源暂时不可用：";
constexpr std::string_view kSelfTestRefusal =
    "自检模式下不安装更新（那会改这台机器上的安装，而且应用会中途退出）";
constexpr std::string_view kCheckFailed = "检查更新失败：";
constexpr std::string_view kUpToDate = "已经是最新版本了";
constexpr std::string_view kInstallFailed = "安装更新失败：";

CommandError error(std::string_view prefix, std::string_view text) {
  return CommandError(std::string(prefix) + std::string(text));
}

client::HttpResult<UpdatePolicy> fetch_with_backend_client(std::string url, std::string version) {
  TUQ_TRY(client::BackendClient backend, client::BackendClient::new_with_version(url, version));
  return backend.update_policy(version);
}

// The policy request on a worker thread of its own, joined here. A worker
// that dies answers its reason instead of a policy.
Result<client::HttpResult<UpdatePolicy>, std::string> fetch_on_worker(const PolicyFetch& fetch,
                                                                      std::string url) {
  // get rethrows what the worker threw, and async itself throws when no thread can be started;
  // both end up in the handlers below. The caller blocks until the worker is done.
  try {
    auto worker =
        std::async(std::launch::async, fetch, std::move(url), std::string(kRunningVersion));
    return worker.get();
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  } catch (...) {
    return fail(std::string("工作线程异常结束"));
  }
}

// Steps shared by both commands: snapshot, policy on the worker, validation,
// and the permission for the generation the snapshot saw.
CommandResult<UpdatePolicy> confirm_policy(AppState& state, const PolicyFetch& fetch,
                                           std::string_view worker_failed) {
  TUQ_TRY(client::ServerSnapshot seen, state.server_snapshot());
  auto fetched = fetch_on_worker(fetch, seen.server_url);
  // Two layers of failure: the outer one means the worker died, the inner one that the request
  // failed.
  if (!fetched) return fail(error(worker_failed, fetched.error()));
  if (!fetched->ok()) return fail(CommandError(fetched->error()));
  UpdatePolicy policy = std::move(**fetched);
  // Validated before the permission is touched, so a policy that fails here cannot switch online
  // use on.
  if (auto valid = policy.validate_for(kRunningVersion); !valid) {
    return fail(CommandError(valid.error()));
  }
  // The address may have changed while the request ran. The generation from the snapshot exposes
  // that, and the old server's policy is then dropped. A required update passes false, so online
  // use is not granted.
  if (!state.set_online_allowed_for_generation(seen.generation, !policy.update_required)) {
    return fail(CommandError(kGenerationChanged));
  }
  return policy;
}

// The updater is a platform component; whatever it throws is its failure.
template <class F>
auto guarded(F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    return fail(UpdateError(e.what()));
  }
}

std::string reason_suffix(const UpdatePolicy& policy) {
  if (text::is_blank(policy.force_reason)) return {};
  return " 原因：" + policy.force_reason;
}

// Both kinds of answer are built here so that they carry the same keys, with empty strings where
// there is nothing to say.
ordered_json update_dto(bool available, bool required, bool installable, std::string version,
                        std::string current_version, const UpdatePolicy& policy, std::string notes,
                        std::string force_reason) {
  ordered_json dto = ordered_json::object();
  dto["available"] = available;
  dto["required"] = required;
  dto["installable"] = installable;
  dto["version"] = std::move(version);
  dto["current_version"] = std::move(current_version);
  dto["minimum_version"] = policy.minimum_supported_version;
  dto["notes"] = std::move(notes);
  dto["force_reason"] = std::move(force_reason);
  dto["download_page_url"] = policy.download_page_url;
  dto["check_after_seconds"] = policy.check_after_seconds;
  return dto;
}

// The answer when no package is offered, with the notes to show.
ordered_json without_package(const UpdatePolicy& policy, std::string notes) {
  // `required` is false because check_update has already turned a required update without a
  // package into an error.
  return update_dto(policy.update_available, false, false,
                    policy.update_available ? policy.latest_version : std::string(),
                    std::string(kRunningVersion), policy, std::move(notes), std::string());
}

}  // namespace

bool self_test_switch_on() {
  return client::flow::self_test_on(client::flow::process_env());
}

// An empty `fetch` selects the real backend client.
UpdateCommands::UpdateCommands(std::unique_ptr<UpdaterSource> updater,
                               std::function<bool()> self_test, PolicyFetch fetch)
    : updater_(std::move(updater)),
      self_test_(std::move(self_test)),
      fetch_(fetch ? std::move(fetch) : PolicyFetch(fetch_with_backend_client)) {}

CommandResult<ordered_json> UpdateCommands::check_update(AppState& state) {
  // Online use is off until confirm_policy grants it again, so a check that fails on the way
  // leaves it off.
  state.set_online_allowed(false);
  TUQ_TRY(UpdatePolicy policy, confirm_policy(state, fetch_, kCheckWorkerFailed));

  auto updater = guarded([&] { return updater_->obtain(); });
  if (!updater) return fail(error(kNotConfigured, updater.error().display()));
  auto checked = guarded([&] { return (*updater)->check(); });

  // A failed source is an error only when the policy requires the update, because the user must
  // then download it by hand. Otherwise the check succeeds and shows the release notes, or the
  // failure itself if there are none.
  if (!checked) {
    const std::string& why = checked.error().display();
    if (policy.update_required) {
      return fail(CommandError("当前版本必须更新，但检查安装包失败：" + why + "。请前往 " +
                               policy.download_page_url + " 手动下载。" + reason_suffix(policy)));
    }
    std::string notes = text::is_blank(policy.release_notes) ? std::string(kSourceUnavailable) + why
                                                             : policy.release_notes;
    return without_package(policy, std::move(notes));
  }
  // The updater worked but found nothing newer, though the policy may still announce a version.
  if (!checked->has_value()) {
    if (policy.update_required) {
      return fail(CommandError("当前版本必须更新到 " + policy.latest_version +
                               "，但没有找到可安装的更新包。请前往 " + policy.download_page_url +
                               " 手动下载。" + reason_suffix(policy)));
    }
    return without_package(policy, policy.release_notes);
  }

  Package& package = **checked;
  // Policy and manifest are separate sources and can disagree, so the policy has the last word on
  // the package's version.
  if (auto target = policy.validate_update_target(package.version); !target) {
    return fail(CommandError(target.error()));
  }
  std::string notes = text::is_blank(policy.release_notes) ? package.notes : policy.release_notes;
  return update_dto(policy.update_available, policy.update_required, policy.update_available,
                    package.version, package.current_version, policy, std::move(notes),
                    policy.force_reason);
}

CommandResult<void> UpdateCommands::install_update(AppState& state) {
  // Tested before confirm_policy so that a self-test sends no request. An empty `self_test_`
  // counts as off.
  if (self_test_ && self_test_()) return fail(CommandError(kSelfTestRefusal));
  TUQ_TRY(UpdatePolicy policy, confirm_policy(state, fetch_, kInstallWorkerFailed));

  auto updater = guarded([&] { return updater_->obtain(); });
  if (!updater) return fail(error(kNotConfigured, updater.error().display()));
  auto checked = guarded([&] { return (*updater)->check(); });
  if (!checked) return fail(error(kCheckFailed, checked.error().display()));
  if (!checked->has_value()) return fail(CommandError(kUpToDate));
  const Package& package = **checked;
  if (auto target = policy.validate_update_target(package.version); !target) {
    return fail(CommandError(target.error()));
  }
  // With HttpUpdater, success means the installer was started, not that it has finished.
  auto installed = guarded([&] { return (*updater)->download_and_install(package); });
  if (!installed) return fail(error(kInstallFailed, installed.error().display()));
  return {};
}

}  // namespace tuq::desktop::update
