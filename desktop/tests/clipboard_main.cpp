// tuq-test-clipboard: another program on the X clipboard, for the window
// tests.
//   read        prints the clipboard's text (nothing when it holds none)
//   hold TEXT   puts TEXT on the clipboard, prints "holding" and keeps it
//               there until it is ended or another program takes the
//               clipboard (an X clipboard lasts as long as its owner)

#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

struct Held {
  std::string text;
};

void give_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer held) {
  const std::string& text = static_cast<Held*>(held)->text;
  gtk_selection_data_set_text(data, text.c_str(), static_cast<gint>(text.size()));
}

void lost(GtkClipboard*, gpointer) {
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 2;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "read" && argc == 2) {
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (text) std::fputs(text, stdout);
    g_free(text);
    return 0;
  }
  if (mode == "hold" && argc == 3) {
    static Held held{argv[2]};
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    const bool owned = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count),
                                                   give_text, lost, &held);
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    if (!owned) return 1;
    std::puts("holding");
    std::fflush(stdout);
    gtk_main();
    return 0;
  }
  std::fputs("usage: tuq-test-clipboard read | hold TEXT\n", stderr);
  return 2;
}
