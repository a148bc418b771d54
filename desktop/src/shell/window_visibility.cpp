/*
 * Compares each reported shape with the state last recorded, so a repeated event yields nullopt
 * and changes nothing.
 */
#include "shell/window_visibility.hpp"

namespace tuq::desktop {

std::optional<bool> next_webview_visibility(WebviewVisibilitySync& sync, const WindowShape& shape) {
  const bool hidden = shape.iconified || shape.width <= 0 || shape.height <= 0;
  if (hidden == sync.hidden) return std::nullopt;
  sync.hidden = hidden;
  return !hidden;
}

}  // namespace tuq::desktop
