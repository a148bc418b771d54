/*
 * Maps every desktop setting to one fixed blink, or to nothing when the desktop already matches.
 */
#include "shell/steady_caret.hpp"

#include <limits>

namespace tuq::desktop {

std::optional<CaretBlink> steady_caret_for(const CaretBlink& desktop) {
  constexpr CaretBlink kSteady{.blink = true, .blink_time_ms = std::numeric_limits<int>::max()};
  if (desktop == kSteady) return std::nullopt;
  return kSteady;
}

}  // namespace tuq::desktop
