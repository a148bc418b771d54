#include "shell/steady_caret.hpp"

#include <limits>

namespace tuq::desktop {

std::optional<CaretBlink> steady_caret_for(const CaretBlink& desktop) {
  if (desktop.blink) return std::nullopt;
  return CaretBlink{.blink = true, .blink_time_ms = std::numeric_limits<int>::max()};
}

}  // namespace tuq::desktop
