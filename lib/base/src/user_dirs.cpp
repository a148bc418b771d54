/*
 * Picks the base directory for user data: an absolute XDG_DATA_HOME, else .local/share under HOME,
 * else an empty path.
 */
#include "tuq/base/user_dirs.hpp"

#include <cstdlib>

namespace tuq::user_dirs {

std::filesystem::path data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share";
  return {};
}

}  // namespace tuq::user_dirs
