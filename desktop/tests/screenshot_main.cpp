// tuq-test-screenshot [--settle] FILE.png: saves the whole X screen as a PNG,
// for the window tests' record of what the window looked like. With
// --settle it first waits (20 s at most) until the screen has changed from
// how it looked at the start and then held still for half a second, for a
// program that gives no sign of having drawn its first frame.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

GdkPixbuf* grab_screen() {
  GdkWindow* root = gdk_get_default_root_window();
  return gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                    gdk_window_get_height(root));
}

bool same(GdkPixbuf* a, GdkPixbuf* b) {
  const gsize size = gdk_pixbuf_get_byte_length(a);
  return size == gdk_pixbuf_get_byte_length(b) &&
         std::memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), size) == 0;
}

GdkPixbuf* settled_screen() {
  GdkPixbuf* first = grab_screen();
  GdkPixbuf* last = g_object_ref(first);
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    GdkPixbuf* now = grab_screen();
    const bool settled = same(now, last) && !same(now, first);
    g_object_unref(last);
    last = now;
    if (settled) break;
  }
  g_object_unref(first);
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  const bool settle = argc == 3 && std::string_view(argv[1]) == "--settle";
  if (argc != 2 && !settle) {
    std::fprintf(stderr, "usage: tuq-test-screenshot [--settle] FILE.png\n");
    return 2;
  }
  const char* file = argv[argc - 1];
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "tuq-test-screenshot: no display\n");
    return 1;
  }
  GdkPixbuf* shot = settle ? settled_screen() : grab_screen();
  if (shot == nullptr) {
    std::fprintf(stderr, "tuq-test-screenshot: cannot read the screen\n");
    return 1;
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(shot, file, "png", &error, nullptr) == TRUE;
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "tuq-test-screenshot: %s\n", error ? error->message : "cannot save");
    if (error) g_error_free(error);
    return 1;
  }
  return 0;
}
