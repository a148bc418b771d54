/*
 * Builds the updater settings fixed at compile time; fields not set here keep the defaults of
 * UpdaterConfig.
 */
#include "tuq/desktop/update/updater_config.hpp"

namespace tuq::desktop::update {

UpdaterConfig built_in_config() {
  UpdaterConfig config;
  config.endpoint = std::string(TUQ_UPDATE_HOST) + std::string(kEndpointPath);
  config.pubkey = TUQ_UPDATE_PUBKEY;
  config.max_package_bytes = TUQ_UPDATE_MAX_BYTES;
  return config;
}

}  // namespace tuq::desktop::update
