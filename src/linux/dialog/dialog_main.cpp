// sayvel-dialog: the dialog process of the settings commands and alerts,
// with the command line, kinds and exit statuses of dialog_kinds.h. The
// output file's existence is the answer, so it is created exclusively and
// only once the whole text is known.
//
// Runs one GTK dialog on its main thread and exits.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/settings/paths.h"
#include "core/ui/dialog_kinds.h"
#include "core/ui/ui_text.h"
#include "linux/glib_ptr.h"
#include "platform/dialogs.h"
#include "posix/unique_fd.h"

namespace {

using namespace sayvel::dialog_kinds;
using sayvel::ui_text::API_KEY_PLACEHOLDER;

// GTK's predefined responses are negative, so the positive ids of our own buttons cannot collide
// with them. Closing the window yields GTK_RESPONSE_DELETE_EVENT, which run treats like Cancel
// because it matches neither Save nor Get Key.
enum Response { RESPONSE_SAVE = 1, RESPONSE_GET_KEY = 2, RESPONSE_CANCEL = GTK_RESPONSE_CANCEL };

// Deleter for a toplevel: GTK itself holds the reference to a toplevel window, so it goes through
// gtk_widget_destroy rather than an unref.
struct WidgetDestroy {
  void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};

void fail(const std::string& text) {
  std::fprintf(stderr, "sayvel-dialog: %s\n", text.c_str());
}

// O_EXCL makes an existing file at `path` an error instead of overwriting it. Empty `bytes` still
// create an empty file, which is how saving an empty text differs from cancelling.
bool write_output(const std::string& path, const std::string& bytes) {
  sayvel::unique_fd::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    fail("cannot create " + path + ": " + std::strerror(errno));
    return false;
  }
  // write may take fewer bytes than offered: if it takes 4 of 10, `done` becomes 4 and the next
  // round offers the remaining 6.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built first, since the calls below may change errno. The partial file is
      // then removed, because a reader would take its existence for a complete answer.
      fail("cannot write " + path + ": " + std::strerror(errno));
      fd.reset();
      unlink(path.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return fd.close() == 0;
}

std::string text_of(GtkTextView* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  sayvel::glib_ptr::FreePtr<gchar> text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
  return text ? text.get() : "";
}

// A fixed-pitch editor of the given size in a bordered scrolled window.
GtkWidget* make_editor(const std::string& text, int width, int height, GtkTextView** view_out) {
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_widget_set_size_request(scroller, width, height);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
  // The scroller now owns the view, so *view_out is a borrowed pointer that is valid as long as
  // the scroller lives.
  gtk_container_add(GTK_CONTAINER(scroller), view);
  *view_out = GTK_TEXT_VIEW(view);
  return scroller;
}

void set_monospace_size(GtkWidget* widget) {
  sayvel::glib_ptr::ObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(
      css.get(), "textview { font-family: monospace; font-size: 12pt; }", -1, nullptr);
  // The provider is attached to this one widget's style context, so other widgets keep their font.
  // The context takes its own reference, which lets `css` go at the end of the function.
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The program that started this dialog, and whether it is gone: a
// process whose parent ends is given to another (init, or a subreaper).
pid_t g_parent = 0;

bool parent_gone() {
  return getppid() != g_parent || g_parent == 1;
}

// A settings dialog can no longer deliver its answer once its program is
// gone: it closes as if cancelled.
gboolean close_if_orphaned(gpointer dialog) {
  if (parent_gone()) gtk_dialog_response(GTK_DIALOG(dialog), RESPONSE_CANCEL);
  return G_SOURCE_CONTINUE;  // removed when the dialog ends
}

constexpr guint PARENT_CHECK_MS = 250;

// The program removes the dialog's folder once the dialog has ended; with
// the program gone, the dialog removes it itself. Only a folder of the
// program's making (sayvel-dialog-XXXXXX) is removed.
void remove_folder_if_orphaned(const std::string& input_path) {
  if (!parent_gone()) return;
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(input_path).parent_path();
  if (folder.filename().string().rfind("sayvel-dialog-", 0) != 0) return;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

int run(const std::string& kind, const nlohmann::json& input, const std::string& output) {
  const std::string title = input.value("title", "");
  const std::string message = input.value("message", "");
  const std::string text = input.value("text", "");

  GtkWidget* dialog = gtk_message_dialog_new(
      nullptr, GTK_DIALOG_MODAL, kind == KIND_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_OTHER,
      GTK_BUTTONS_NONE, "%s", title.c_str());
  // The toplevel is destroyed on every way out, an exception included.
  std::unique_ptr<GtkWidget, WidgetDestroy> owner(dialog);
  if (!message.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), sayvel::ui_text::APP_NAME);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));

  // The buttons run from the left to the first (default) button at the
  // right edge.
  GtkWidget* focus = nullptr;
  GtkEntry* entry = nullptr;
  GtkTextView* view = nullptr;
  GtkToggleButton* check = nullptr;
  if (kind == KIND_ALERT) {
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          input.value("button", sayvel::ui_text::BUTTON_OK).c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), sayvel::ui_text::BUTTON_CANCEL, RESPONSE_CANCEL);
    if (kind == KIND_API_KEY)
      gtk_dialog_add_button(GTK_DIALOG(dialog), sayvel::ui_text::BUTTON_GET_FREE_KEY,
                            RESPONSE_GET_KEY);
    gtk_dialog_add_button(GTK_DIALOG(dialog), sayvel::ui_text::BUTTON_SAVE, RESPONSE_SAVE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), RESPONSE_SAVE);
  }

  if (kind == KIND_API_KEY) {
    GtkWidget* field = gtk_entry_new();
    entry = GTK_ENTRY(field);
    gtk_entry_set_visibility(entry, FALSE);
    gtk_entry_set_input_purpose(entry, GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_placeholder_text(entry, API_KEY_PLACEHOLDER);
    gtk_entry_set_text(entry, text.c_str());
    gtk_entry_set_activates_default(entry, TRUE);
    gtk_widget_set_size_request(field, 400, 24);
    gtk_box_pack_start(GTK_BOX(area), field, FALSE, FALSE, 0);
    focus = field;
  } else if (kind == KIND_MULTILINE) {
    GtkWidget* editor = make_editor(text, 450, 200, &view);
    set_monospace_size(GTK_WIDGET(view));
    gtk_box_pack_start(GTK_BOX(area), editor, TRUE, TRUE, 0);
    focus = GTK_WIDGET(view);
  } else if (kind == KIND_TOGGLE) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    GtkWidget* box_check = gtk_check_button_new_with_label(sayvel::ui_text::CUSTOM_PROMPT_CHECKBOX);
    check = GTK_TOGGLE_BUTTON(box_check);
    gtk_toggle_button_set_active(check, input.value("enabled", false));
    gtk_box_pack_start(GTK_BOX(box), box_check, FALSE, FALSE, 0);
    GtkWidget* editor = make_editor(text, 450, 210, &view);
    set_monospace_size(GTK_WIDGET(view));
    gtk_box_pack_start(GTK_BOX(box), editor, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(area), box, TRUE, TRUE, 0);
    focus = GTK_WIDGET(view);
  } else if (kind != KIND_ALERT) {
    fail("unknown dialog kind: " + kind);
    return EXIT_BAD_INPUT;
  }

  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  if (focus) gtk_widget_grab_focus(focus);
  // Alerts stay up after their program has gone; the settings dialogs do
  // not.
  guint watch = 0;
  if (kind != KIND_ALERT) watch = g_timeout_add(PARENT_CHECK_MS, close_if_orphaned, dialog);
  struct RemoveWatch {
    guint& id;
    ~RemoveWatch() {
      if (id) g_source_remove(id);
    }
  } remove_watch{watch};

  int status = EXIT_ANSWERED;
  while (true) {
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (parent_gone() && kind != KIND_ALERT) break;  // nobody to answer to
    if (response == RESPONSE_GET_KEY) {
      // The same dialog stays up with the field as the user left it.
      sayvel::browser::open_url(sayvel::ui_text::keys_url());
      continue;
    }
    if (response == RESPONSE_SAVE) {
      std::string answer;
      if (entry) {
        answer = gtk_entry_get_text(entry);
      } else if (check) {
        answer = nlohmann::json{{"text", text_of(view)},
                                {"enabled", gtk_toggle_button_get_active(check) != 0}}
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      } else if (view) {
        answer = text_of(view);
      }
      if (!write_output(output, answer)) status = EXIT_FAILED;
    }
    break;
  }
  owner.reset();
  while (gtk_events_pending()) gtk_main_iteration();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  g_parent = getppid();
  if (argc != 4) {
    fail(std::string("usage: sayvel-dialog ") + std::string(KIND_API_KEY) + "|" +
         std::string(KIND_MULTILINE) + "|" + std::string(KIND_TOGGLE) + "|" +
         std::string(KIND_ALERT) + " INPUT OUTPUT");
    return EXIT_BAD_INPUT;
  }
  nlohmann::json input;
  try {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[2]);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    input = nlohmann::json::parse(bytes.str());
    if (!input.is_object()) throw std::runtime_error("the input is not a JSON object");
  } catch (const std::exception& e) {
    fail(e.what());
    return EXIT_BAD_INPUT;
  }
  if (!gtk_init_check(&argc, &argv)) {
    fail("cannot open the display");
    return EXIT_FAILED;
  }
  try {
    gtk_window_set_default_icon_from_file((sayvel::paths::get_icons_dir() + "/appicon.png").c_str(),
                                          nullptr);
  } catch (...) {
  }
  int status = EXIT_BAD_INPUT;
  try {
    status = run(argv[1], input, argv[3]);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  remove_folder_if_orphaned(argv[2]);
  return status;
}
