#pragma once
// The caret the page's process is told to draw: always there, never
// blinking, whatever the desktop's gtk-cursor-blink says.
//
// A blink is cheap to draw (a few dozen pixels) but not to time: each one
// wakes the web view's display link for some twenty frames in the host and
// in the page's process, about 80 wake-ups a second in the host and near a
// core's hundredth with nothing but a focused field on screen. GTK's own
// fields stop blinking after gtk-cursor-blink-timeout anyway and leave the
// caret drawn; the page's process has no such timeout, and a blink's pace
// changed while a caret is on screen freezes that caret in whichever half it
// is in (drawn or not), so the blink cannot be stopped later on: the caret is
// steady from the start.
//
// With gtk-cursor-blink off WebKitGTK draws a frame at the display's rate for
// as long as a text field holds the focus, so "steady" is a blink so slow
// that it never comes: blinking on, gtk-cursor-blink-time at its largest (the
// caret's first blank half after some twelve days without input; every caret
// starts drawn, at each focus, key and click). The choice is made once,
// before the page's process starts.

#include <optional>

namespace tuq::desktop {

struct CaretBlink {
  bool blink = true;         // gtk-cursor-blink
  int blink_time_ms = 1200;  // gtk-cursor-blink-time, one whole blink

  friend bool operator==(const CaretBlink&, const CaretBlink&) = default;
};

// What to set for the desktop's values; nullopt: nothing, they are steady
// already.
std::optional<CaretBlink> steady_caret_for(const CaretBlink& desktop);

}  // namespace tuq::desktop
