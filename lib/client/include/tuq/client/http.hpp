#pragma once
// Small pieces of the server API shared by every endpoint: the platform this
// build reports (its versions are in tuq/base/version.hpp), the device name
// and percent-encoding.

#include <string>
#include <string_view>

namespace tuq::client::http {

// The platform this build reports in the header, the device record and the
// version-policy query.
#ifdef _WIN32
inline constexpr std::string_view kPlatform = "windows";
#else
inline constexpr std::string_view kPlatform = "linux";
#endif

// Falls back to this when the machine gives no name.
inline constexpr std::string_view kUnknownDevice = "未知设备";

// COMPUTERNAME, else HOSTNAME, else gethostname(), else "未知设备"; a value
// that is not valid UTF-8 is skipped. Used untrimmed.
std::string hostname_or_unknown();

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (upper-case hex).
std::string urlencode(std::string_view text);

}  // namespace tuq::client::http
