/*
 * Runs the first-start wizard as a single GTK window whose widgets are reused for every screen.
 * show_onboarding builds the window and blocks in gtk_main; buttons, Enter and the close box
 * arrive in static callbacks, which let the onboarding functions change the state and then have
 * render() copy the new view into the widgets. The wizard finishes through end(), which destroys
 * the window and leaves the loop. The widgets are usable only between build() and end(), on the
 * main thread.
 */
#include "linux/wizard_gtk.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <string>

#include "core/base/log.h"
#include "core/ui/onboarding.h"
#include "core/ui/ui_text.h"
#include "linux/display_x11.h"
#include "linux/glib_ptr.h"
#include "linux/ui_gtk.h"
#include "platform/dialogs.h"

namespace sayvel::wizard {

namespace {

const log::Logger& logger() {
  return log::get("sayvel.onboarding");
}

// "Inter" when the font is installed, else the system's font.
std::string font_family(GtkWidget* widget) {
  // Pango allocates the array but keeps the families themselves, so only the array is freed here.
  PangoFontFamily** raw = nullptr;
  int count = 0;
  pango_context_list_families(gtk_widget_get_pango_context(widget), &raw, &count);
  glib_ptr::FreePtr<PangoFontFamily*> families(raw);
  bool found = false;
  for (int i = 0; i < count && !found; ++i)
    found = g_ascii_strcasecmp(pango_font_family_get_name(families.get()[i]), "Inter") == 0;
  return found ? "Inter" : "";
}

std::string css(const std::string& family) {
  using namespace onboarding;
  // An empty family leaves the declaration out, and the theme's font applies. "Inter" yields
  // font-family: "Inter"; in each text rule below.
  const std::string font = family.empty() ? "" : "font-family: \"" + family + "\";";
  return std::string("window.sayvel-wizard, window.sayvel-wizard > fixed { background-color: ") +
         COLOR_BG + "; }" + ".sayvel-title { color: " + COLOR_ACCENT +
         "; font-weight: bold; font-size: 24px; " + font + " }" +
         ".sayvel-body { color: " + COLOR_TEXT_PRIMARY + "; font-size: 15px; " + font + " }" +
         ".sayvel-page { color: " + COLOR_TEXT_MUTED + "; font-size: 12px; " + font + " }" +
         "entry.sayvel-key { color: " + COLOR_TEXT_PRIMARY +
         "; background-color: " + COLOR_SURFACE + "; background-image: none; font-size: 13px; " +
         font + " }" + "button.sayvel-next { color: #ffffff; background-color: " + COLOR_ACCENT +
         "; background-image: none; " + font + " }";
}

void add_class(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

// The signal handlers hold this object's address and the destructor destroys the window, hence no
// copying. Only window is managed here; the other widgets belong to it and die with it.
struct Wizard {
  config::Settings& config;
  onboarding::WizardState state{current_platform()};
  GtkWidget* window = nullptr;
  GtkWidget* title = nullptr;
  GtkWidget* body = nullptr;
  GtkWidget* key_field = nullptr;
  GtkWidget* get_key = nullptr;
  GtkWidget* back = nullptr;
  GtkWidget* next = nullptr;
  GtkWidget* page = nullptr;
  // True while show_onboarding's gtk_main is there to be ended by end().
  bool loop_running = false;

  explicit Wizard(config::Settings& c) : config(c) {}
  ~Wizard() {
    // Covers leaving by an exception; after end() the pointer is already null.
    if (window) gtk_widget_destroy(window);
  }
  Wizard(const Wizard&) = delete;
  Wizard& operator=(const Wizard&) = delete;

  // Reads the field even on screens where it is hidden, as a hidden entry keeps its text. The
  // window must still exist.
  std::string entry_text() const { return gtk_entry_get_text(GTK_ENTRY(key_field)); }

  void render() {
    auto view = onboarding::screen_view(state, config);
    gtk_label_set_text(GTK_LABEL(title), view.title.c_str());
    gtk_label_set_text(GTK_LABEL(body), view.body.c_str());
    gtk_button_set_label(GTK_BUTTON(next), view.next_label.c_str());
    gtk_label_set_text(GTK_LABEL(page), view.page_label.c_str());
    gtk_widget_set_visible(back, view.back_visible);
    gtk_widget_set_visible(key_field, view.key_entry_visible);
    gtk_widget_set_visible(get_key, view.key_entry_visible);
    // Without a prefill the field is left alone, so a key typed earlier survives going back and
    // forth.
    if (view.key_prefill) gtk_entry_set_text(GTK_ENTRY(key_field), view.key_prefill->c_str());
    if (view.key_entry_visible)
      gtk_widget_grab_focus(key_field);
    else
      gtk_widget_grab_focus(next);
  }

  // Clears each marker before acting on it, so that a further call, even one made while the window
  // is being destroyed, neither destroys it twice nor quits another loop.
  void end() {
    if (window) {
      GtkWidget* w = window;
      window = nullptr;
      gtk_widget_destroy(w);
    }
    if (loop_running) {
      loop_running = false;
      gtk_main_quit();
    }
  }

  void go_next() {
    // The typed text is passed along from any screen; the shared code decides what to do with it
    // and whether the wizard is done.
    onboarding::go_next(state, config, entry_text());
    if (state.closed)
      end();
    else
      render();
    // Comes after render(), so the screen behind the alert is up to date. If end() has run, the
    // null window makes this a no-op.
    report_save_failure();
  }

  // The key could not be saved: an alert over the wizard, which stays on
  // its key screen.
  void report_save_failure() {
    if (!state.save_failure || !window) return;
    // Copied and cleared before gtk_dialog_run, which spins a nested main loop: handlers running
    // in there no longer find the failure pending.
    const std::string text = *state.save_failure;
    state.save_failure.reset();
    GtkWidget* alert =
        gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(alert), ui_text::APP_NAME);
    gtk_dialog_run(GTK_DIALOG(alert));
    gtk_widget_destroy(alert);
  }

  void go_back() {
    if (onboarding::go_back(state)) render();
  }

  static void on_next(GtkButton*, gpointer self) { static_cast<Wizard*>(self)->go_next(); }
  static void on_back(GtkButton*, gpointer self) { static_cast<Wizard*>(self)->go_back(); }
  static void on_get_key(GtkButton*, gpointer) { browser::open_url(ui_text::keys_url()); }

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
        event->keyval == GDK_KEY_ISO_Enter) {
      static_cast<Wizard*>(self)->go_next();
      // TRUE stops the key here, ahead of the focused widget. Otherwise Enter on the focused Next
      // button could also press it and skip a screen. As a result, Enter goes forward even when
      // Back has the focus.
      return TRUE;
    }
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<Wizard*>(self);
    // The text is read before end(), which destroys the entry along with the window.
    onboarding::close(w->state, w->config, w->entry_text());
    w->end();
    // Tells GTK the event is dealt with, so it does not go on to destroy the window itself.
    return TRUE;
  }

  GtkWidget* place(GtkWidget* fixed, GtkWidget* widget, const onboarding::Frame& f) {
    // A size request is a minimum, so content that needs more room can outgrow its frame.
    gtk_widget_set_size_request(widget, f.width, f.height);
    gtk_fixed_put(GTK_FIXED(fixed), widget, f.x, onboarding::top_of(f));
    return widget;
  }

  void build() {
    using namespace onboarding;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), ui_text::APP_NAME);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), WIZARD_WIDTH, WIZARD_HEIGHT);
    // A floating panel: a dialog to the window manager, kept above others.
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    add_class(window, "sayvel-wizard");

    glib_ptr::ObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    // The length of -1 means the text ends at its null byte. With no error pointer given, a CSS
    // mistake does not stop the wizard.
    gtk_css_provider_load_from_data(provider.get(), css(font_family(window)).c_str(), -1, nullptr);
    // The screen takes its own reference, so the local one may go at the end of build(). The rules
    // reach every window on the screen, which is why the selectors use sayvel- classes.
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window),
                                              GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, WIZARD_WIDTH, WIZARD_HEIGHT);
    gtk_container_add(GTK_CONTAINER(window), fixed);

    title = place(fixed, gtk_label_new(""), TITLE_FRAME);
    add_class(title, "sayvel-title");
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    gtk_label_set_yalign(GTK_LABEL(title), 0.5);

    body = place(fixed, gtk_label_new(""), BODY_FRAME);
    add_class(body, "sayvel-body");
    gtk_label_set_line_wrap(GTK_LABEL(body), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(body), PANGO_WRAP_WORD);
    gtk_label_set_max_width_chars(GTK_LABEL(body), 1);  // wrap at the frame's width
    gtk_label_set_xalign(GTK_LABEL(body), 0);
    gtk_label_set_yalign(GTK_LABEL(body), 0);

    key_field = place(fixed, gtk_entry_new(), KEY_FIELD_FRAME);
    add_class(key_field, "sayvel-key");
    // Hides the typed characters; the input purpose below is only a hint to input methods.
    gtk_entry_set_visibility(GTK_ENTRY(key_field), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(key_field), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_placeholder_text(GTK_ENTRY(key_field), KEY_PLACEHOLDER);

    get_key = place(fixed, gtk_button_new_with_label(GET_FREE_KEY), GET_KEY_FRAME);
    g_signal_connect(get_key, "clicked", G_CALLBACK(&Wizard::on_get_key), this);
    back = place(fixed, gtk_button_new_with_label(BACK), BACK_FRAME);
    g_signal_connect(back, "clicked", G_CALLBACK(&Wizard::on_back), this);
    // A provisional label, like the empty ones above: render() sets the real text before the
    // window appears.
    next = place(fixed, gtk_button_new_with_label("Next"), NEXT_FRAME);
    add_class(next, "sayvel-next");
    g_signal_connect(next, "clicked", G_CALLBACK(&Wizard::on_next), this);

    page = place(fixed, gtk_label_new(""), PAGE_FRAME);
    add_class(page, "sayvel-page");
    gtk_label_set_xalign(GTK_LABEL(page), 0.5);

    g_signal_connect(window, "key-press-event", G_CALLBACK(&Wizard::on_key), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(&Wizard::on_delete), this);

    // Must precede render(): show_all makes every child visible, and would bring back the widgets
    // render() hides. The window itself is shown last, with its first screen complete.
    gtk_widget_show_all(fixed);
    render();
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
  }
};

}  // namespace

void show_onboarding(config::Settings& config) {
  logger().info(onboarding::creating_wizard_line(current_platform()));
  try {
    // The throw leads to the handler below, so a missing display is logged and the caller carries
    // on as after a finished wizard.
    if (!ui_gtk::ensure_gtk()) throw std::runtime_error("cannot open the display");
    // Placed after ensure_gtk because GDK installs X error handlers of its own while starting.
    display::claim_handlers();
    {
      // The inner scope destroys the wizard before the remaining events are drained, so the
      // window's removal is handled although no main loop follows at once.
      Wizard wizard(config);
      wizard.build();
      // Set just before the loop starts; end() would otherwise close the window without leaving
      // gtk_main.
      wizard.loop_running = true;
      gtk_main();
    }
    while (gtk_events_pending()) gtk_main_iteration();
  } catch (const std::exception&) {
    logger().error_with_trace("Failed to show onboarding wizard");
  }
}

}  // namespace sayvel::wizard
