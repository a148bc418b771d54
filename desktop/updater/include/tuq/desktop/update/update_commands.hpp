#pragma once
// check_update and install_update: the server's version policy decides the
// online permission (only for the server generation the check began with),
// then the updater is asked for a signed package and, for install_update,
// installs it. Both run off the command thread; the policy request runs on
// a worker thread of its own, joined before the answer.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tuq/client/backend_factory.hpp"
#include "tuq/client/http_error.hpp"
#include "tuq/client/update_policy.hpp"
#include "tuq/commands/update_service.hpp"
#include "tuq/desktop/update/updater.hpp"

namespace tuq::desktop::update {

// The version both commands run as.
inline constexpr std::string_view kRunningVersion = client::kAppVersion;

// Fetches the policy from the server at `url` as `version`. The default
// builds a BackendClient for the URL and calls update_policy.
using PolicyFetch =
    std::function<client::HttpResult<client::UpdatePolicy>(std::string url, std::string version)>;

// TUQ_SELFTEST is set, valid UTF-8 and not blank after trimming.
bool self_test_switch_on();

class UpdateCommands final : public commands::UpdateService {
 public:
  // `self_test` is asked at each install_update (the default reads
  // TUQ_SELFTEST each time); `fetch` replaces the policy request in tests.
  explicit UpdateCommands(std::unique_ptr<UpdaterSource> updater,
                          std::function<bool()> self_test = self_test_switch_on,
                          PolicyFetch fetch = {});

  client::CommandResult<nlohmann::ordered_json> check_update(client::AppState& state) override;
  client::CommandResult<void> install_update(client::AppState& state) override;

 private:
  std::unique_ptr<UpdaterSource> updater_;
  std::function<bool()> self_test_;
  PolicyFetch fetch_;
};

}  // namespace tuq::desktop::update
