#pragma once
// The fake update host: GET /updates/<path> answers the file <dir>/<path>,
// so a manifest and its package can be served from a directory.

#include <filesystem>
#include <string>
#include <string_view>

namespace tuq::test::detail {

inline constexpr std::string_view kUpdatesPrefix = "/updates/";

struct FileReply {
  int status = 404;
  std::string body;
  std::string content_type = "application/json";
};

// `request_path` starts with kUpdatesPrefix. Only regular files inside `dir`
// are served; "." or ".." segments and anything outside answer 404.
FileReply serve_update_file(const std::filesystem::path& dir, std::string_view request_path);

}  // namespace tuq::test::detail
