#pragma once
// MainWindow: the one frameless GTK window. It holds the web view over the
// whole window, with thin handles along the edges and corners that resize it
// (there is no system frame to grab), and carries out the page's window
// operations. Window-state changes are reported to the owner, which decides
// the web view's visibility.

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <vector>

#include "app/app_config.hpp"
#include "shell/g_ref.hpp"
#include "shell/signal_connection.hpp"
#include "shell/window_visibility.hpp"

namespace tuq::desktop {

class MainWindow {
 public:
  struct Callbacks {
    // The window's shape changed (iconified, maximised, resized).
    std::function<void(const WindowShape&)> on_shape;
    // The window was destroyed (closed).
    std::function<void()> on_destroyed;
  };

  MainWindow(const WindowConfig& config, GtkWidget* web_view, Callbacks callbacks);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return GTK_WINDOW(window_.get()); }
  // Shown and hidden by the visibility rule.
  GtkWidget* web_view() const { return web_view_.get(); }
  // True when the window uses a visual with an alpha channel.
  bool transparent() const { return transparent_; }

  void show();
  void hide();

  // The page's window operations.
  void minimize();
  void toggle_maximize();
  void close();
  bool is_maximized() const;
  // Starts a move by the pointer, when the primary button is still held
  // from the press that asked for it.
  void start_dragging();

 private:
  struct Handle {
    GdkWindowEdge edge;
    GRef<GtkWidget> box;
  };

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_handle_press(GtkWidget* box, GdkEventButton* event, gpointer self);
  static void on_handle_realize(GtkWidget* box, gpointer self);

  void add_resize_handles(GtkOverlay* overlay);
  void update_handles();
  void report_shape();

  Callbacks callbacks_;
  GRef<GtkWidget> window_;
  GRef<GtkWidget> web_view_;
  bool transparent_ = false;
  bool destroyed_ = false;
  GdkWindowState state_ = GdkWindowState(0);
  int width_ = 0;
  int height_ = 0;
  // The last primary press on the web view, for start_dragging.
  struct Press {
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
  } last_press_;
  std::array<Handle, 8> handles_{};
  // Connections last: they go before the widgets they reach.
  std::vector<SignalConnection> connections_;
};

}  // namespace tuq::desktop
