#pragma once
// The caret the page's process is told to draw where the desktop turns
// blinking off. WebKitGTK reads gtk-cursor-blink from the host's
// GtkSettings, and with blinking off it draws a frame at the display's rate
// for as long as a text field holds the focus: a sixth of a core with the
// editor open and nothing happening. A blink so slow that it never comes
// looks the same (every caret starts drawn, at each focus, key and click)
// and costs nothing, so that is what the page's process is given instead:
// blinking on, gtk-cursor-blink-time at its largest (the caret's first
// blank half after some twelve days without input).
//
// A desktop that blinks its carets is left as it is. The choice is made once,
// before the page's process starts: a caret on screen keeps whichever half
// of a blink it is in when the setting changes.

#include <optional>

namespace tuq::desktop {

struct CaretBlink {
  bool blink = true;         // gtk-cursor-blink
  int blink_time_ms = 1200;  // gtk-cursor-blink-time, one whole blink

  friend bool operator==(const CaretBlink&, const CaretBlink&) = default;
};

// What to set for the desktop's values; nullopt: nothing, the desktop's own.
std::optional<CaretBlink> steady_caret_for(const CaretBlink& desktop);

}  // namespace tuq::desktop
