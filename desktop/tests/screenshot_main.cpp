// tuq-test-screenshot [--settle] FILE.png: saves the whole X screen as a PNG,
// for the window tests' record of what the window looked like. With
// --settle it first waits (20 s at most) until the screen has changed from
// how it looked at the start and then held still for half a second, for a
// program that gives no sign of having drawn its first frame.
//
// tuq-test-screenshot --icon WINDOW FILE.png: draws the icons that the X
// window WINDOW (a decimal id) gives the window manager (_NET_WM_ICON) side by
// side into FILE.png, largest first, and prints their sizes ("256x256
// 128x128 32x32"), for the record of what the window list and the task
// switcher show.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<guchar> rgba;
};

// _NET_WM_ICON is width, height and width × height ARGB pixels, repeated;
// GDK hands 32-bit items over as longs.
std::vector<Icon> window_icons(unsigned long id) {
  std::vector<Icon> icons;
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(id));
  if (window == nullptr) return icons;
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  const bool read =
      gdk_property_get(window, gdk_atom_intern_static_string("_NET_WM_ICON"), GDK_NONE, 0,
                       G_MAXLONG, FALSE, &type, &format, &length, &data) == TRUE;
  g_object_unref(window);
  if (!read || data == nullptr || format != 32) {
    g_free(data);
    return icons;
  }
  const long* items = reinterpret_cast<const long*>(data);
  const std::size_t count = static_cast<std::size_t>(length) / sizeof(long);
  std::size_t at = 0;
  while (at + 2 <= count) {
    Icon icon;
    icon.width = static_cast<int>(items[at]);
    icon.height = static_cast<int>(items[at + 1]);
    at += 2;
    const std::size_t pixels = static_cast<std::size_t>(icon.width) * icon.height;
    if (icon.width <= 0 || icon.height <= 0 || at + pixels > count) break;
    icon.rgba.reserve(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
      const unsigned long argb = static_cast<unsigned long>(items[at + i]);
      icon.rgba.push_back(static_cast<guchar>((argb >> 16) & 0xff));
      icon.rgba.push_back(static_cast<guchar>((argb >> 8) & 0xff));
      icon.rgba.push_back(static_cast<guchar>(argb & 0xff));
      icon.rgba.push_back(static_cast<guchar>((argb >> 24) & 0xff));
    }
    at += pixels;
    icons.push_back(std::move(icon));
  }
  g_free(data);
  return icons;
}

// The icons side by side on a light panel, largest first.
GdkPixbuf* icon_sheet(std::vector<Icon>& icons) {
  std::sort(icons.begin(), icons.end(),
            [](const Icon& a, const Icon& b) { return a.width > b.width; });
  constexpr int kGap = 16;
  int width = kGap;
  int height = 0;
  for (const Icon& icon : icons) {
    width += icon.width + kGap;
    height = std::max(height, icon.height);
  }
  height += 2 * kGap;
  GdkPixbuf* sheet = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(sheet, 0xe6e9e7ff);
  int x = kGap;
  for (Icon& icon : icons) {
    GdkPixbuf* picture =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr);
    gdk_pixbuf_composite(picture, sheet, x, kGap, icon.width, icon.height, x, kGap, 1, 1,
                         GDK_INTERP_NEAREST, 255);
    g_object_unref(picture);
    x += icon.width + kGap;
  }
  return sheet;
}

bool save(GdkPixbuf* picture, const char* file) {
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(picture, file, "png", &error, nullptr) == TRUE;
  if (!saved) {
    std::fprintf(stderr, "tuq-test-screenshot: %s\n", error ? error->message : "cannot save");
    if (error) g_error_free(error);
  }
  return saved;
}

int save_icons(const char* window, const char* file) {
  std::vector<Icon> icons = window_icons(std::strtoul(window, nullptr, 10));
  if (icons.empty()) {
    std::fprintf(stderr, "tuq-test-screenshot: window %s has no icon\n", window);
    return 1;
  }
  GdkPixbuf* sheet = icon_sheet(icons);
  const bool saved = save(sheet, file);
  g_object_unref(sheet);
  std::string sizes;
  for (const Icon& icon : icons) {
    if (!sizes.empty()) sizes += ' ';
    sizes += std::to_string(icon.width) + "x" + std::to_string(icon.height);
  }
  std::printf("%s\n", sizes.c_str());
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--icon") {
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "tuq-test-screenshot: no display\n");
      return 1;
    }
    return save_icons(argv[2], argv[3]);
  }
  const bool settle = argc == 3 && std::string_view(argv[1]) == "--settle";
  if (argc != 2 && !settle) {
    std::fprintf(stderr,
                 "usage: tuq-test-screenshot [--settle] FILE.png | --icon WINDOW FILE.png\n");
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
  const bool saved = save(shot, file);
  g_object_unref(shot);
  return saved ? 0 : 1;
}
