#pragma once
// DeviceInfo: the description of this installation that login, registration
// and the redemption of a recovery code send to the server.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tuq::client {

struct DeviceInfo {
  std::string device_uuid;  // deviceUuid: Store::device_uuid
  std::string device_name;  // deviceName
  std::string platform;     // platform: http::kPlatform
  std::string app_version;  // appVersion: version::kAgent

  // This machine: its name from http::hostname_or_unknown, this build's
  // platform and the device app version.
  static DeviceInfo local(std::string_view device_uuid);

  // {"appVersion","deviceName","deviceUuid","platform"}
  nlohmann::json to_json() const;

  bool operator==(const DeviceInfo&) const = default;
};

}  // namespace tuq::client
