/*
 * Builds the GTK window around the web view, lays eight resize handles over it and passes the
 * page's window requests to GTK. Window-state and configure events update state_, width_ and
 * height_, which decide whether the handles show and what report_shape tells the owner. A press on
 * the web view is only remembered in last_press_, because a move starts later, when start_dragging
 * is called. A press on a handle starts its resize at once.
 */
#include "shell/main_window.hpp"

#include <string>
#include <utility>

#include "shell/window_icon_list.hpp"

namespace tuq::desktop {
namespace {

// Within the page's own 8 px inset, so the handles never cover its content.
constexpr int kEdge = 6;
constexpr int kCorner = 14;

struct HandleShape {
  GdkWindowEdge edge;
  GtkAlign halign;
  GtkAlign valign;
  const char* cursor;
};

// Order matters: the overlay stacks later children above earlier ones, so the corners, listed
// after the strips that span a whole side, take the press where both lie. A press at (3, 3) is
// inside the 6 px top and left strips and the 14 px north-west square, and resizes diagonally. The
// table needs an entry for each slot of handles_.
constexpr HandleShape kHandles[] = {
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, "n-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, "se-resize"},
};

const HandleShape& shape_of(GdkWindowEdge edge) {
  for (const HandleShape& shape : kHandles) {
    if (shape.edge == edge) return shape;
  }
  return kHandles[0];
}

bool is_corner(GdkWindowEdge edge) {
  return edge == GDK_WINDOW_EDGE_NORTH_WEST || edge == GDK_WINDOW_EDGE_NORTH_EAST ||
         edge == GDK_WINDOW_EDGE_SOUTH_WEST || edge == GDK_WINDOW_EDGE_SOUTH_EAST;
}

}  // namespace

// The visual must be chosen, and the realize handlers connected, before show() realizes the
// widgets. The size members start from the config, so a first configure event of that same size is
// not reported.
MainWindow::MainWindow(const WindowConfig& config, GtkWidget* web_view, Callbacks callbacks)
    : callbacks_(std::move(callbacks)),
      window_(GRef<GtkWidget>::ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      web_view_(GRef<GtkWidget>::ref_sink(web_view)),
      width_(config.width),
      height_(config.height) {
  GtkWindow* win = window();
  const std::string title(config.title);
  gtk_window_set_title(win, title.c_str());
  set_window_icons(win);
  gtk_window_set_default_size(win, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(win, config.decorated ? TRUE : FALSE);
  gtk_window_set_resizable(win, config.resizable ? TRUE : FALSE);

  // Transparent where a compositor can show it; an alpha visual without one
  // would paint the page's transparent margin black.
  GdkScreen* screen = gtk_widget_get_screen(window_.get());
  GdkVisual* rgba = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
  if (config.transparent && rgba && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(window_.get(), rgba);
    // Keeps GTK from painting the theme background over the transparent margin; on_draw clears it
    // instead.
    gtk_widget_set_app_paintable(window_.get(), TRUE);
    transparent_ = true;
    connections_.emplace_back(window_.get(), "draw", G_CALLBACK(on_draw), this);
  }

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), web_view_.get());
  if (config.resizable) add_resize_handles(GTK_OVERLAY(overlay));
  gtk_container_add(GTK_CONTAINER(win), overlay);

  connections_.emplace_back(window_.get(), "window-state-event", G_CALLBACK(on_window_state), this);
  connections_.emplace_back(window_.get(), "configure-event", G_CALLBACK(on_configure), this);
  connections_.emplace_back(window_.get(), "destroy", G_CALLBACK(on_destroy), this);
  connections_.emplace_back(web_view_.get(), "button-press-event", G_CALLBACK(on_view_press), this);
}

MainWindow::~MainWindow() {
  // Handlers go first, so that destroying the window here does not run on_destroy and call back
  // into the owner. A window GTK has already destroyed is left alone.
  connections_.clear();
  if (!destroyed_) gtk_widget_destroy(window_.get());
}

void MainWindow::add_resize_handles(GtkOverlay* overlay) {
  for (std::size_t i = 0; i < handles_.size(); ++i) {
    const HandleShape& shape = kHandles[i];
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_halign(box, shape.halign);
    gtk_widget_set_valign(box, shape.valign);
    const bool corner = is_corner(shape.edge);
    const bool vertical_edge =
        shape.edge == GDK_WINDOW_EDGE_WEST || shape.edge == GDK_WINDOW_EDGE_EAST;
    // -1 leaves that direction to the fill alignment: a west strip asks for 6 by -1 and stretches
    // down the side, a north one for -1 by 6, a corner for 14 by 14.
    gtk_widget_set_size_request(box, corner ? kCorner : (vertical_edge ? kEdge : -1),
                                corner ? kCorner : (vertical_edge ? -1 : kEdge));
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    // A reference of our own; the box's floating one is left for the overlay to take.
    handles_[i] = Handle{shape.edge, GRef<GtkWidget>::ref(box)};
    gtk_overlay_add_overlay(overlay, box);
    connections_.emplace_back(box, "button-press-event", G_CALLBACK(on_handle_press), this);
    connections_.emplace_back(box, "realize", G_CALLBACK(on_handle_realize), this);
  }
}

void MainWindow::show() {
  gtk_widget_show_all(window_.get());
  // show_all shows the handles too, so a window shown again while maximised needs them hidden
  // again.
  update_handles();
}

void MainWindow::hide() {
  gtk_widget_hide(window_.get());
}

void MainWindow::minimize() {
  gtk_window_iconify(window());
}

void MainWindow::toggle_maximize() {
  if (is_maximized()) {
    gtk_window_unmaximize(window());
  } else {
    gtk_window_maximize(window());
  }
}

void MainWindow::close() {
  // Acts like a window manager's close button: unless a delete-event handler stops it, the window
  // is destroyed and on_destroy runs.
  gtk_window_close(window());
}

bool MainWindow::is_maximized() const {
  return gtk_window_is_maximized(window()) == TRUE;
}

void MainWindow::start_dragging() {
  // The newest press counts, whichever its button: a right press after a left one ends here, as
  // does a call before the first press, when button is 0.
  if (last_press_.button != 1) return;
  GdkWindow* gdk_window = gtk_widget_get_window(window_.get());
  GdkDisplay* display = gtk_widget_get_display(window_.get());
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk_window || !pointer) return;
  GdkModifierType mask = GdkModifierType(0);
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
  // The press may be over by the time the page's message arrives; a move
  // started then would follow the pointer until the next click.
  if ((mask & GDK_BUTTON1_MASK) == 0) return;
  // Uses the place and time of the original press, so the window keeps its offset under the
  // pointer.
  gtk_window_begin_move_drag(window(), static_cast<gint>(last_press_.button),
                             static_cast<gint>(last_press_.x_root),
                             static_cast<gint>(last_press_.y_root), last_press_.time);
}

void MainWindow::update_handles() {
  const bool show = (state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                               GDK_WINDOW_STATE_TILED)) == 0;
  for (const Handle& handle : handles_) {
    // The boxes are empty when the window is not resizable.
    if (handle.box) gtk_widget_set_visible(handle.box.get(), show ? TRUE : FALSE);
  }
}

void MainWindow::report_shape() {
  if (!callbacks_.on_shape) return;
  WindowShape shape;
  shape.iconified = (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
  shape.width = width_;
  shape.height = height_;
  callbacks_.on_shape(shape);
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  me->state_ = event->new_window_state;
  me->update_handles();
  me->report_shape();
  return FALSE;
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  // Configure events also come for moves; only a new size is reported.
  if (event->width != me->width_ || event->height != me->height_) {
    me->width_ = event->width;
    me->height_ = event->height;
    me->report_shape();
  }
  return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  // Tells the destructor not to destroy the window a second time.
  me->destroyed_ = true;
  if (me->callbacks_.on_destroyed) me->callbacks_.on_destroyed();
}

gboolean MainWindow::on_draw(GtkWidget*, cairo_t* cr, gpointer) {
  // Clear to fully transparent; the page paints its own edge and shadow.
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  // SOURCE replaces the pixels; with the default OVER, painting at zero alpha would change
  // nothing. The restore keeps this operator from the children drawn next.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

gboolean MainWindow::on_view_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS) {
    me->last_press_ = {event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;  // the page gets the press too
}

gboolean MainWindow::on_handle_press(GtkWidget* box, GdkEventButton* event, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  for (const Handle& handle : me->handles_) {
    if (handle.box.get() == box) {
      gtk_window_begin_resize_drag(me->window(), handle.edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root),
                                   static_cast<gint>(event->y_root), event->time);
      return TRUE;
    }
  }
  return FALSE;
}

// A cursor is set on a GdkWindow, which the box has only once realized, so this cannot be done
// when the box is made.
void MainWindow::on_handle_realize(GtkWidget* box, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  for (const Handle& handle : me->handles_) {
    if (handle.box.get() != box) continue;
    GdkWindow* gdk_window = gtk_widget_get_window(box);
    if (!gdk_window) return;
    auto cursor = GRef<GdkCursor>::adopt(
        gdk_cursor_new_from_name(gtk_widget_get_display(box), shape_of(handle.edge).cursor));
    if (cursor) gdk_window_set_cursor(gdk_window, cursor.get());
    return;
  }
}

}  // namespace tuq::desktop
