#pragma once
// The updater section of the application configuration.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tuq/client/backend_factory.hpp"

namespace tuq::desktop::update {

// {{target}} and {{arch}} are replaced by the platform of this build.
inline constexpr std::string_view kEndpointPath = "/updates/{{target}}/{{arch}}/latest.json";

struct UpdaterConfig {
  // The manifest address; may carry {{target}} and {{arch}}.
  std::string endpoint;
  // Base64 of the two-line minisign public-key file.
  std::string pubkey;
  std::string target = "linux";
  std::string arch = "x86_64";
  // The running version the manifest's is compared with.
  std::string current_version = std::string(client::kAppVersion);
  // Larger packages are refused while they download.
  std::uint64_t max_package_bytes = 200ull * 1024 * 1024;
  // Where the private directory of a verified package is made; empty: the
  // system's temporary directory.
  std::filesystem::path work_root{};
  // Connecting, and fetching the manifest.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// The built-in configuration: the update host and public key of this build,
// the endpoint "{host}/updates/{{target}}/{{arch}}/latest.json".
UpdaterConfig built_in_config();

}  // namespace tuq::desktop::update
