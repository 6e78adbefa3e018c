// The GTK 4 counterpart of text_window.cpp, for the Wayland tests: one
// text entry in a window whose application id (the Wayland app_id) and
// title are the test's choice, every change of the entry's text written to
// standard output as "TEXT <text>", each press of V as "CHORD <modifiers>".
// It prints "READY" once its entry has the keyboard focus and ends when its
// standard input closes. Ctrl+V is GTK 4's own paste.
//
//   sayvel_text_window_gtk4 APP_ID TITLE
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

bool g_ready = false;
bool g_done = false;

void on_changed(GtkEditable* editable, gpointer) {
  std::printf("TEXT %s\n", gtk_editable_get_text(editable));
  std::fflush(stdout);
}

void on_focus_enter(GtkEventControllerFocus*, gpointer) {
  if (g_ready) return;
  g_ready = true;
  std::printf("READY\n");
  std::fflush(stdout);
}

// "CHORD ctrl+shift" for a press of V with Ctrl and Shift down: the
// modifiers the application saw with the key.
gboolean on_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer) {
  if (gdk_keyval_to_lower(keyval) != GDK_KEY_v) return FALSE;
  struct Name {
    GdkModifierType mask;
    const char* name;
  };
  const Name NAMES[] = {{GDK_CONTROL_MASK, "ctrl"},
                        {GDK_SHIFT_MASK, "shift"},
                        {GDK_ALT_MASK, "alt"},
                        {GDK_SUPER_MASK, "super"}};
  std::string line = "CHORD ";
  bool first = true;
  for (const auto& n : NAMES) {
    if (!(state & n.mask)) continue;
    if (!first) line += "+";
    line += n.name;
    first = false;
  }
  if (first) line += "none";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) {
  g_done = true;
}

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
  char buffer[256];
  if (fgets(buffer, sizeof buffer, stdin) == nullptr) {
    g_done = true;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s APP_ID TITLE\n", argv[0]);
    return 2;
  }
  // GTK 4 names a window without an application by the program's name.
  g_set_prgname(argv[1]);
  gtk_init();

  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), argv[2]);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_window_set_child(GTK_WINDOW(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "enter", G_CALLBACK(on_focus_enter), nullptr);
  gtk_widget_add_controller(entry, focus);
  // Before the entry takes the key, so that every V is seen.
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key), nullptr);
  gtk_widget_add_controller(window, keys);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
  while (!g_done) g_main_context_iteration(nullptr, TRUE);
  return 0;
}
