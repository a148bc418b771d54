/*
 * The secret and the callback cross GTK's C interface as one heap object: the request gives up
 * ownership, and the reply takes it back, compares, empties the clipboard on a match and reports.
 */
#include "shell/clipboard_clearing.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace tuq::desktop {
namespace {

struct PendingClear {
  WipingString copied;
  std::function<void(bool)> done;
};

void on_clipboard_text(GtkClipboard* clipboard, const gchar* text, gpointer data) {
  std::unique_ptr<PendingClear> pending(static_cast<PendingClear*>(data));
  // Null, which GTK passes when no text could be had, counts as not held.
  const bool holds = text != nullptr && pending->copied.str() == text;
  if (holds) gtk_clipboard_set_text(clipboard, "", 0);
  if (pending->done) pending->done(holds);
}

}  // namespace

void clear_clipboard_if_holds(WipingString copied, std::function<void(bool cleared)> done) {
  auto pending = std::make_unique<PendingClear>(PendingClear{std::move(copied), std::move(done)});
  gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text,
                             pending.release());
}

}  // namespace tuq::desktop
