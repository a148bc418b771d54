#pragma once
// Asks the GL of the window's display which renderer it runs on: a GL
// context is made on a private connection to the same display and its
// GL_RENDERER read, then all of it is let go. On X11 and Wayland; on any
// other display, or when no context can be made, the answer is nullopt.

#include <gdk/gdk.h>

#include <optional>
#include <string>

namespace tuq::desktop {

std::optional<std::string> probe_gl_renderer(GdkDisplay* display);

}  // namespace tuq::desktop
