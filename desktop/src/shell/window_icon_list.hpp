#pragma once
// Sets the program's icons (see window_icons.hpp) on a GTK window, so the
// window list and the task switcher show the product mark.

#include <gtk/gtk.h>

namespace tuq::desktop {

// Decodes every embedded icon and hands the sizes to the window manager;
// returns how many were set. An icon that does not decode is left out.
int set_window_icons(GtkWindow* window);

}  // namespace tuq::desktop
