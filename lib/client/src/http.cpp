/*
 * Supplies what the client tells a server about this device, and percent-encodes text for URLs.
 * The device description joins the caller's uuid with fixed platform and agent texts and a host
 * name, which is looked up in the environment, then asked of the system, then replaced by a fixed
 * name.
 */
#include "tuq/client/http.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>

#include "tuq/base/hex.hpp"
#include "tuq/base/text.hpp"
#include "tuq/base/version.hpp"
#include "tuq/client/device_info.hpp"

namespace tuq::client {
namespace http {
namespace {

// Invalid UTF-8 counts as unset, so the caller moves on to its next source.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace

std::string hostname_or_unknown() {
  if (auto v = env_text("COMPUTERNAME")) return *v;
  if (auto v = env_text("HOSTNAME")) return *v;
  std::array<char, 256> buf{};
  // The array starts zeroed and its last byte is withheld from the call, so even a name cut at 255
  // bytes ends in a null.
  if (::gethostname(buf.data(), buf.size() - 1) == 0) {
    std::string name(buf.data());
    if (!name.empty() && text::is_valid_utf8(name)) return name;
  }
  return std::string(kUnknownDevice);
}

// Works byte by byte: a space becomes %20 and "é" becomes %C3%A9. A slash is encoded too, so this
// suits one path segment or query value, not a whole URL.
std::string urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      hex::append(out, c, hex::Letters::upper);
    }
  }
  return out;
}

}  // namespace http

DeviceInfo DeviceInfo::local(std::string_view device_uuid) {
  return DeviceInfo{std::string(device_uuid), http::hostname_or_unknown(),
                    std::string(http::kPlatform), std::string(version::kAgent)};
}

nlohmann::json DeviceInfo::to_json() const {
  nlohmann::json j = nlohmann::json::object();
  j["appVersion"] = app_version;
  j["deviceName"] = device_name;
  j["deviceUuid"] = device_uuid;
  j["platform"] = platform;
  return j;
}

}  // namespace tuq::client
