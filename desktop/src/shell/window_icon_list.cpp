#include "shell/window_icon_list.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

#include "shell/g_ref.hpp"
#include "shell/window_icons.hpp"

namespace tuq::desktop {
namespace {

GRef<GdkPixbuf> decode(const WindowIcon& icon) {
  GRef<GdkPixbufLoader> loader =
      GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), icon.png, icon.size, nullptr) == TRUE;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr) == TRUE;
  if (!written || !closed) return nullptr;
  // The loader keeps its own reference to the picture.
  return GRef<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

}  // namespace

int set_window_icons(GtkWindow* window) {
  std::vector<GRef<GdkPixbuf>> pictures;
  for (const WindowIcon& icon : window_icons()) {
    GRef<GdkPixbuf> picture = decode(icon);
    if (picture) pictures.push_back(std::move(picture));
  }
  GList* list = nullptr;
  for (const GRef<GdkPixbuf>& picture : pictures)
    list = g_list_append(list, picture.get());
  // The window takes references of its own; the list holds borrowed ones.
  gtk_window_set_icon_list(window, list);
  g_list_free(list);
  return static_cast<int>(pictures.size());
}

}  // namespace tuq::desktop
