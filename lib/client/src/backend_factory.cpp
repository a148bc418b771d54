/*
 * Builds a new BackendClient on each call and hands it out as a Backend.
 */
#include "tuq/client/backend_factory.hpp"

#include "tuq/client/backend_client.hpp"

namespace tuq::client {

CommandResult<std::unique_ptr<Backend>> RealBackendFactory::create(
    std::string_view base_url) const {
  // Carries no token yet; AppState::client sets one if the session's server matches.
  auto made = BackendClient::new_with_version(base_url, client_version_);
  if (!made.ok()) return fail(CommandError(made.error()));
  return std::unique_ptr<Backend>(std::make_unique<BackendClient>(std::move(made).value()));
}

}  // namespace tuq::client
