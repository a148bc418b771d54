/*
 * Reads the wall clock as whole milliseconds since the Unix epoch, with earlier times clamped to
 * 0.
 */
#include "tuq/store/clock.hpp"

#include <chrono>

namespace tuq::store::sync {

std::int64_t now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace tuq::store::sync
