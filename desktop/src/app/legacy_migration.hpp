#pragma once
// Moves a server address that an earlier release stored to the default one.

#include <span>
#include <string_view>

#include "tuq/client/app_state.hpp"

namespace tuq::desktop {

// For each legacy address in order: when the server URL in force equals it
// (trimmed, trailing "/" removed; exact comparison otherwise), sets the
// default address and prints the migrated line; failures print their line
// and leave the address as it was. Never stops start-up.
void migrate_legacy_server_url(client::AppState& state, std::span<const std::string_view> legacy,
                               std::string_view default_url);

}  // namespace tuq::desktop
