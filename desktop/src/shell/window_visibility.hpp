#pragma once
// Whether the web view should be shown, from what the window reports. The
// web view is switched off while the window is minimised (GTK reports that as
// the iconified window state; a size with a zero side counts the same) and on
// again when the window comes back. Pure, so that it is tested as a table.

#include <optional>

namespace tuq::desktop {

// What the main window looks like after a window-state or size event.
struct WindowShape {
  bool iconified = false;
  int width = 1;
  int height = 1;
};

// The one remembered fact: the web view was last made hidden.
struct WebviewVisibilitySync {
  bool hidden = false;
};

// Records the shape and answers the visibility to apply, or none when it does
// not change (every change between hidden and shown gives exactly one answer).
std::optional<bool> next_webview_visibility(WebviewVisibilitySync& sync, const WindowShape& shape);

}  // namespace tuq::desktop
