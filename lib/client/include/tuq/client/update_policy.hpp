#pragma once
// The server's version policy for the desktop client, the "x.y.z" version
// text, and the consistency checks the update gate runs before it acts. Every
// failure here is HttpError::Decode.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tuq/base/json.hpp"
#include "tuq/client/http_error.hpp"

namespace tuq::client {

struct DesktopVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  auto operator<=>(const DesktopVersion&) const = default;
};

struct UpdatePolicy {
  std::string latest_version;
  std::string minimum_supported_version;
  bool update_available = false;
  bool update_required = false;
  std::optional<std::int64_t> enforce_at;  // carried, unused
  std::string force_reason;
  std::string release_notes;
  std::optional<std::int64_t> published_at;  // carried, unused
  std::uint32_t check_after_seconds = 0;
  std::string download_page_url;

  // Reads the answer strictly; unlike other answers an unknown key fails.
  static json::ReadResult<UpdatePolicy> from_json(const nlohmann::json& v);

  // The policy is consistent with the running version: versions parse,
  // minimum <= latest, both flags agree with them, the download page is an
  // https URL with a host.
  HttpResult<void> validate_for(std::string_view current) const;

  // An update package's version is acceptable: it parses, and when the update
  // is enforced it is not below the minimum.
  HttpResult<void> validate_update_target(std::string_view target) const;

  bool operator==(const UpdatePolicy&) const = default;
};

namespace http {

// Exactly three dot-separated decimal parts without leading zeros, each
// within unsigned 64 bits. Nothing is trimmed.
HttpResult<DesktopVersion> parse_desktop_version(std::string_view text);

// Whether `text` parses as an absolute URL (WHATWG rules for the parts that
// matter here) with the scheme https and a non-empty host. Returns nullopt
// when it is no URL at all, else whether it is https with a host.
std::optional<bool> is_https_url_with_host(std::string_view text);

}  // namespace http
}  // namespace tuq::client
