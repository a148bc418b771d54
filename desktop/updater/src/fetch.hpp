#pragma once
// One GET over libcurl with the server client's TLS settings (TLS 1.2 at
// least, peer and host verified against the built-in roots only) and a cap
// on the body: https, or plain http to 127.0.0.1 alone. Redirects are
// followed to https addresses only.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tuq/desktop/update/update_error.hpp"

namespace tuq::desktop::update::detail {

// Whether `url` may be fetched at all.
bool allowed_url(std::string_view url);

struct FetchRequest {
  std::string url;
  std::string accept;
  std::uint64_t max_bytes = 0;
  std::chrono::milliseconds connect_timeout{};
  // 0: no overall limit (a large download is bounded by the stall limit).
  std::chrono::milliseconds total_timeout{};
  // Names the thing fetched in the messages ("获取更新清单", "下载更新包").
  std::string_view what;
  // The message when the body exceeds max_bytes.
  std::string too_large;
};

// The body of a 2xx answer; a transport failure, a status outside 200..299
// or a body over the cap is an error naming `what`.
UpdateResult<std::vector<std::uint8_t>> fetch(const FetchRequest& request);

}  // namespace tuq::desktop::update::detail
