/*
 * Picks the data folder from the environment, where the first usable source wins, and escapes
 * paths for messages.
 */
#include "app/data_dir.hpp"

#include <cstdlib>

#include "tuq/base/text.hpp"
#include "tuq/base/user_dirs.hpp"

namespace tuq::desktop {

std::filesystem::path data_dir() {
  const char* appdata = std::getenv("APPDATA");
  if (appdata != nullptr && text::is_valid_utf8(appdata)) {
    return std::filesystem::path(appdata) / "tuq";
  }
  const std::filesystem::path home = user_dirs::data_home();
  if (!home.empty()) return home / "tuq";
  return std::filesystem::path(".") / "tuq";
}

std::string quoted_path(const std::filesystem::path& path) {
  std::string out = "\"";
  for (const char c : path.string()) {
    // The backslash goes in before the character it guards, so a"b comes out as "a\"b".
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace tuq::desktop
