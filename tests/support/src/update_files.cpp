/*
 * Answers a request for an update file with the file's bytes, or with a not_found body for a
 * malformed path, a missing file or one outside the directory. The request path is taken to begin
 * with kUpdatesPrefix, which is cut off by length.
 */
#include "update_files.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tuq::test::detail {
namespace {

FileReply not_found() {
  FileReply r;
  r.body = R"({"error":"not_found","message":"no such update file"})";
  return r;
}

bool safe_relative(std::string_view rest) {
  if (rest.empty()) return false;
  std::size_t start = 0;
  // Running to i == rest.size() checks the last segment too. A leading slash gives an empty
  // segment and must fail, since joining an absolute path to root would discard root.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '/') {
      const std::string_view segment = rest.substr(start, i - start);
      if (segment.empty() || segment == "." || segment == ".." ||
          segment.find('\0') != std::string_view::npos) {
        return false;
      }
      start = i + 1;
    }
  }
  return true;
}

}  // namespace

FileReply serve_update_file(const std::filesystem::path& dir, std::string_view request_path) {
  const std::string_view rest = request_path.substr(kUpdatesPrefix.size());
  if (!safe_relative(rest)) return not_found();
  std::error_code ec;
  const auto root = std::filesystem::canonical(dir, ec);
  if (ec) return not_found();
  const auto file = std::filesystem::canonical(root / std::string(rest), ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return not_found();
  // Compares whole path components: with root /srv/up, the file /srv/up2/x differs at up2, where a
  // plain text prefix would match.
  const auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (end != root.end()) return not_found();  // a link out of the directory

  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in && !in.eof()) return not_found();
  FileReply r;
  r.status = 200;
  r.body = std::move(content).str();
  r.content_type = file.extension() == ".json" ? "application/json" : "application/octet-stream";
  return r;
}

}  // namespace tuq::test::detail
