// A small GTK window for the desktop tests to paste into: one text entry,
// a WM_CLASS and title of the test's choosing, and every change of the
// entry's text written to standard output as a line "TEXT <text>". It
// prints "READY" once its entry has the keyboard focus and ends when its
// standard input closes.
//
// Each press of V is written as "CHORD <modifiers>" (see report_chord).
//
// With --terminal it behaves as a terminal emulator does: Ctrl+V inserts
// a literal "^V" and only Ctrl+Shift+V pastes.
//
// With --read-after MS it reads the clipboard MS milliseconds after its
// Ctrl+V (a busy application); with --never-read it takes the Ctrl+V and
// never reads. Either prints "PASTE KEY" when its Ctrl+V arrives.
//
//   sayvel_text_window INSTANCE CLASS TITLE [--terminal] [--read-after MS | --never-read]
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool g_terminal = false;
bool g_ready = false;
int g_read_after_ms = 0;
bool g_never_read = false;

void on_changed(GtkEditable* editable, gpointer) {
  std::printf("TEXT %s\n", gtk_entry_get_text(GTK_ENTRY(editable)));
  std::fflush(stdout);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  if (!g_ready) {
    g_ready = true;
    std::printf("READY\n");
    std::fflush(stdout);
  }
  return FALSE;
}

void insert_text(GtkEntry* entry, const char* text) {
  gint position = gtk_editable_get_position(GTK_EDITABLE(entry));
  gtk_editable_insert_text(GTK_EDITABLE(entry), text, -1, &position);
  gtk_editable_set_position(GTK_EDITABLE(entry), position);
}

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer entry) {
  if (text) insert_text(GTK_ENTRY(entry), text);
}

// "CHORD ctrl+alt" for a press of V with Ctrl and Alt down: the
// modifiers the application saw with the key.
void report_chord(const GdkEventKey* event) {
  struct Name {
    guint mask;
    const char* name;
  };
  const Name NAMES[] = {{GDK_CONTROL_MASK, "ctrl"},
                        {GDK_SHIFT_MASK, "shift"},
                        {GDK_MOD1_MASK, "alt"},
                        {GDK_MOD4_MASK, "super"},
                        {GDK_MOD5_MASK, "altgr"}};
  std::string line = "CHORD ";
  bool first = true;
  for (const auto& n : NAMES) {
    if (!(event->state & n.mask)) continue;
    if (!first) line += "+";
    line += n.name;
    first = false;
  }
  if (first) line += "none";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

gboolean read_late(gpointer entry) {
  gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text, entry);
  return G_SOURCE_REMOVE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer entry) {
  if (gdk_keyval_to_lower(event->keyval) == GDK_KEY_v) report_chord(event);
  if ((g_read_after_ms > 0 || g_never_read) && (event->state & GDK_CONTROL_MASK) &&
      gdk_keyval_to_lower(event->keyval) == GDK_KEY_v) {
    std::printf("PASTE KEY\n");
    std::fflush(stdout);
    if (!g_never_read) g_timeout_add(static_cast<guint>(g_read_after_ms), read_late, entry);
    return TRUE;
  }
  if (!g_terminal) return FALSE;
  bool ctrl = event->state & GDK_CONTROL_MASK;
  bool shift = event->state & GDK_SHIFT_MASK;
  guint key = gdk_keyval_to_lower(event->keyval);
  if (ctrl && key == GDK_KEY_v) {
    if (shift) {
      gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text,
                                 entry);
    } else {
      insert_text(GTK_ENTRY(entry), "^V");
    }
    return TRUE;
  }
  return FALSE;
}

gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
  char buffer[256];
  if (fgets(buffer, sizeof buffer, stdin) == nullptr) gtk_main_quit();
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s INSTANCE CLASS TITLE [--terminal]\n", argv[0]);
    return 2;
  }
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--terminal") == 0) g_terminal = true;
    if (std::strcmp(argv[i], "--never-read") == 0) g_never_read = true;
    if (std::strcmp(argv[i], "--read-after") == 0 && i + 1 < argc)
      g_read_after_ms = std::atoi(argv[++i]);
  }
  g_set_prgname(argv[1]);
  gdk_set_program_class(argv[2]);
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[3]);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), entry);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
