/*
 * Shows the tray icon and its menu through GTK and an AppIndicator, and turns clicks into calls of
 * the TrayHooks. The constructor loads the icons and builds the menu; run() creates the indicator,
 * starts the status timer and stays in the GTK main loop until quit() ends it. Each timer tick
 * reads the hooks, refreshes the recent texts and the retry entry, and changes label and icon when
 * the state differs. The signal handlers and the timer hold a raw pointer to Impl, so Impl must
 * stay alive and in place while they can fire.
 */
#include "linux/tray_gtk.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdio>

#include "core/base/log.h"
#include "core/settings/paths.h"
#include "core/ui/tray_state.h"
#include "linux/clipboard_x11.h"
#include "linux/display_x11.h"
#include "linux/glib_ptr.h"
#include "linux/ui_gtk.h"
#include "posix/dialog_process.h"
#include "posix/unique_fd.h"

namespace sayvel::tray {

namespace {

const log::Logger& logger() {
  return log::get("sayvel.tray");
}

constexpr int FALLBACK_ICON_SIZE = 64;
// How long Quit and Restart wait for the clipboard manager.
constexpr auto CLIPBOARD_HANDOVER_LIMIT = std::chrono::seconds(1);

// Writes a grey (128, 128, 128) 64 x 64 PNG to a new temporary file and
// returns its path; empty when that fails too.
std::string write_fallback_icon() {
  gchar* raw_path = nullptr;
  glib_ptr::ErrorPtr error;
  // g_file_open_tmp creates the file and allocates the name, so both the descriptor and raw_path
  // have to be released; the two wrappers do that on each return.
  unique_fd::UniqueFd fd(
      g_file_open_tmp("sayvel-icon-XXXXXX.png", &raw_path, glib_ptr::ErrorOut(error)));
  glib_ptr::FreePtr<gchar> path(raw_path);
  if (!fd) return "";
  // Only the unique name was wanted. gdk_pixbuf_save opens the file again by its path.
  fd.reset();
  std::string out = path.get();
  glib_ptr::ObjectPtr<GdkPixbuf> pixbuf(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, FALLBACK_ICON_SIZE, FALLBACK_ICON_SIZE));
  bool saved = false;
  if (pixbuf) {
    gdk_pixbuf_fill(pixbuf.get(), 0x808080ff);
    saved = gdk_pixbuf_save(pixbuf.get(), out.c_str(), "png", glib_ptr::ErrorOut(error), nullptr);
  }
  // Also reached when no pixbuf could be allocated. The temporary file exists already, so it is
  // removed rather than left behind empty or half written.
  if (!saved) {
    std::remove(out.c_str());
    return "";
  }
  return out;
}

}  // namespace

struct SayvelTray::Impl {
  config::Settings& config;
  TrayHooks hooks;
  tray_state::State state = tray_state::State::idle;
  std::string icon;  // the idle image
  bool icon_is_temporary = false;
  // Each state's image; the idle one where a state has none.
  std::string state_icons[3];
  // The menu, sunk and owned here; the indicator is handed a reference of
  // its own.
  glib_ptr::ObjectPtr<GtkWidget> menu;
  // Borrowed from the menu, which keeps the widget alive; null until build_menu() meets the status
  // entry.
  GtkWidget* status_item = nullptr;
  GtkWidget* recent_menu = nullptr;  // owned by its menu item
  GtkWidget* login_item = nullptr;
  GtkWidget* retry_item = nullptr;  // owned by the menu
  // The texts the submenu was last built from, compared at each poll to avoid needless rebuilding.
  std::vector<std::string> recent_shown;
  bool recent_built = false;  // owned by the menu
  glib_ptr::ObjectPtr<AppIndicator> indicator;
  // The GLib source id; 0 means that no timer runs.
  guint timer = 0;

  Impl(config::Settings& c, TrayHooks h) : config(c), hooks(std::move(h)) {}

  void load_icon() {
    std::string path;
    try {
      path = paths::get_icons_dir() + "/appicon.png";
    } catch (const std::exception&) {
      // Without an icons directory the bare name is tried, relative to the working directory.
      path = "appicon.png";
    }
    glib_ptr::ErrorPtr error;
    glib_ptr::ObjectPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_file(path.c_str(), glib_ptr::ErrorOut(error)));
    if (pixbuf) {
      icon = path;
    } else {
      logger().warning("Failed to load tray icon: " + path);
      icon = write_fallback_icon();
      icon_is_temporary = !icon.empty();
    }
    // Cuts the file name off and keeps the slash: "/a/appicon.png" gives "/a/", and the bare
    // "appicon.png" gives an empty folder, so the state images are then looked up relatively too.
    const std::string folder = path.substr(0, path.size() - std::string("appicon.png").size());
    for (auto s : tray_state::ALL_STATES) {
      std::string file = folder + tray_state::icon_file(s);
      glib_ptr::ErrorPtr ignored;
      glib_ptr::ObjectPtr<GdkPixbuf> image(
          s == tray_state::State::idle
              ? nullptr
              : gdk_pixbuf_new_from_file(file.c_str(), glib_ptr::ErrorOut(ignored)));
      // The image was loaded only to prove that it can be read; what is kept is the path, which
      // the indicator takes. Idle skips the test and gets `icon`.
      state_icons[static_cast<int>(s)] = image ? file : icon;
    }
  }

  const std::string& shown_icon() const { return state_icons[static_cast<int>(state)]; }

  void build_menu() {
    menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const auto& item : ui_text::menu_items(current_platform())) {
      GtkWidget* widget = item.kind == ui_text::MenuItemKind::separator
                              ? gtk_separator_menu_item_new()
                              : gtk_menu_item_new_with_label(item.text.c_str());
      if (item.kind == ui_text::MenuItemKind::status) status_item = widget;
      if (item.kind == ui_text::MenuItemKind::command) {
        // The action travels on the widget itself, so one handler, on_item, serves all the command
        // entries.
        g_object_set_data(G_OBJECT(widget), "sayvel-action",
                          GINT_TO_POINTER(static_cast<int>(item.action)));
        g_signal_connect(widget, "activate", G_CALLBACK(&Impl::on_item), this);
      } else if (item.kind != ui_text::MenuItemKind::separator) {
        // Entries that are neither commands nor separators, such as the status line, only inform
        // and cannot be clicked.
        gtk_widget_set_sensitive(widget, FALSE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), widget);
      // The optional entries go with the settings items.
      if (item.action == ui_text::EXTRA_ITEMS_AFTER) add_extra_items();
    }
    gtk_widget_show_all(menu.get());
    // Has to follow gtk_widget_show_all, which would make a hidden retry entry visible again.
    refresh_retry();
  }

  // Retry is shown while a kept recording waits, when the hooks say so.
  void refresh_retry() {
    // Does nothing when the retry entry was not asked for or no hook tells whether to show it.
    if (retry_item && hooks.retry_shown) gtk_widget_set_visible(retry_item, hooks.retry_shown());
  }

  // The entries beyond the nine that the hooks ask for.
  void add_extra_items() {
    GtkMenuShell* shell = GTK_MENU_SHELL(menu.get());
    for (const auto& extra : extra_items(hooks, current_platform())) {
      switch (extra.item) {
        case ui_text::ExtraItem::recent: {
          GtkWidget* recent = gtk_menu_item_new_with_label(extra.text);
          recent_menu = gtk_menu_new();
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(recent), recent_menu);
          gtk_menu_shell_append(shell, recent);
          // Fills the submenu at once instead of leaving it empty until the first poll.
          refresh_recent();
          break;
        }
        case ui_text::ExtraItem::retry_last: {
          retry_item = gtk_menu_item_new_with_label(extra.text);
          g_signal_connect(retry_item, "activate", G_CALLBACK(&Impl::on_retry), this);
          gtk_menu_shell_append(shell, retry_item);
          break;
        }
        case ui_text::ExtraItem::start_at_login:
          login_item = gtk_check_menu_item_new_with_label(extra.text);
          // Set before the handler is connected: setting an entry active emits "toggled", which
          // would otherwise call set_start_at_login merely because the menu was built.
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(login_item), hooks.start_at_login());
          g_signal_connect(login_item, "toggled", G_CALLBACK(&Impl::on_login_toggled), this);
          gtk_menu_shell_append(shell, login_item);
          break;
      }
    }
  }

  // The submenu shows the history's newest texts; rebuilt when they change
  // (checked with the status poll).
  void refresh_recent() {
    if (!recent_menu) return;
    std::vector<std::string> texts = hooks.recent_texts();
    // recent_built matters on the first call. With an empty history both lists are empty and
    // compare equal, so without the flag the "none yet" entry would never be made.
    if (texts == recent_shown && recent_built) return;
    recent_shown = texts;
    recent_built = true;
    // GTK returns a list of its own here, so destroying the widgets while walking it is fine.
    // g_list_free then releases the list, not the widgets.
    GList* children = gtk_container_get_children(GTK_CONTAINER(recent_menu));
    for (GList* l = children; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(children);
    if (texts.empty()) {
      GtkWidget* none = gtk_menu_item_new_with_label(ui_text::RECENT_NONE_YET);
      gtk_widget_set_sensitive(none, FALSE);
      gtk_menu_shell_append(GTK_MENU_SHELL(recent_menu), none);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      GtkWidget* entry = gtk_menu_item_new_with_label(texts[i].c_str());
      // The position is stored as a pointer value. Position 0 becomes a null pointer, which reads
      // back as 0, so the first entry needs no special case.
      g_object_set_data(G_OBJECT(entry), "sayvel-recent", GSIZE_TO_POINTER(i));
      g_signal_connect(entry, "activate", G_CALLBACK(&Impl::on_recent_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(recent_menu), entry);
    }
    // New widgets start hidden, so the rebuilt entries must be shown each time.
    gtk_widget_show_all(recent_menu);
  }

  static void on_recent_item(GtkMenuItem* item, gpointer self) {
    auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "sayvel-recent"));
    static_cast<Impl*>(self)->hooks.on_recent(index);
  }

  static void on_retry(GtkMenuItem*, gpointer self) {
    static_cast<Impl*>(self)->hooks.retry_last();
  }

  static void on_login_toggled(GtkCheckMenuItem* item, gpointer self) {
    static_cast<Impl*>(self)->hooks.set_start_at_login(gtk_check_menu_item_get_active(item));
  }

  static void on_item(GtkMenuItem* item, gpointer self) {
    auto action = static_cast<ui_text::MenuAction>(
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "sayvel-action")));
    static_cast<Impl*>(self)->activate(action);
  }

  static gboolean on_timer(gpointer self) {
    static_cast<Impl*>(self)->poll_status();
    // Any other return value would remove the timer, while `timer` still held its id.
    return G_SOURCE_CONTINUE;
  }

  void poll_status() {
    // Both refreshes come before the comparison of states, since the history or a kept recording
    // can change while the state stays the same.
    refresh_recent();
    refresh_retry();
    // An empty hook counts as false; calling an empty std::function would throw.
    const bool recording = hooks.is_recording && hooks.is_recording();
    const bool transcribing = hooks.is_transcribing && hooks.is_transcribing();
    auto next = tray_state::compute_state(current_platform(), recording, transcribing);
    if (next == state) return;
    // Stored first: a label that fails to change is tried again only at
    // the next change of state.
    state = next;
    if (status_item)
      gtk_menu_item_set_label(GTK_MENU_ITEM(status_item), tray_state::status_label(state));
    if (indicator)
      app_indicator_set_icon_full(indicator.get(), shown_icon().c_str(),
                                  tray_state::status_label(state));
  }

  // With an on_action hook the hook handles each action, Quit included, and decides whether and
  // when to call the function it is given. Without one, only Quit has an effect. That function
  // captures `this` and must not be called after the tray is gone.
  void activate(ui_text::MenuAction action) {
    if (hooks.on_action)
      hooks.on_action(action, [this] { quit(); });
    else if (action == ui_text::MenuAction::quit)
      quit();
  }

  void quit() {
    // Guards against a Quit before run() has entered the main loop, when there is no loop to end.
    if (gtk_main_level() > 0) gtk_main_quit();
  }
};

SayvelTray::SayvelTray(config::Settings& config, TrayHooks hooks)
    : impl_(std::make_unique<Impl>(config, std::move(hooks))) {
  // GTK has to be initialised before build_menu() creates widgets. The indicator waits for run(),
  // so the menu can be read and activated without anything being shown.
  ui_gtk::ensure_gtk();
  display::claim_handlers();
  impl_->load_icon();
  impl_->build_menu();
}

SayvelTray::~SayvelTray() {
  // The timer goes first, because its callback would otherwise use the Impl that is about to be
  // destroyed.
  if (impl_->timer) g_source_remove(impl_->timer);
  if (impl_->indicator)
    app_indicator_set_status(impl_->indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
  if (impl_->icon_is_temporary) std::remove(impl_->icon.c_str());
}

void SayvelTray::run() {
  // The indicator and the timer are created only if absent, so a second run() reuses them.
  if (!impl_->indicator) {
    impl_->indicator.reset(app_indicator_new("sayvel", impl_->shown_icon().c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    AppIndicator* indicator = impl_->indicator.get();
    app_indicator_set_title(indicator, ui_text::APP_NAME);
    app_indicator_set_menu(indicator, GTK_MENU(impl_->menu.get()));
    // An indicator starts out passive, that is hidden; it is made active last, when title and menu
    // are in place.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  }
  if (!impl_->timer)
    impl_->timer = g_timeout_add(static_cast<guint>(impl_->hooks.poll_interval_ms), &Impl::on_timer,
                                 impl_.get());
  gtk_main();
  // Quitting ends the open dialogs with the program, and hands the
  // clipboard (which may hold the user's text, put back after a paste) to
  // the clipboard manager, which would otherwise lose it with us.
  dialog_process::end_all();
  clipboard_x11::hand_to_manager(CLIPBOARD_HANDOVER_LIMIT);
}

// Lists the top level only: a submenu appears as its parent's label, without its entries.
// Visibility is the widget's own flag, so this works while the menu is closed, and a hidden retry
// entry is left out.
std::vector<std::string> SayvelTray::menu_texts() const {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(impl_->menu.get()));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(w)) continue;
    if (GTK_IS_SEPARATOR_MENU_ITEM(w))
      out.push_back("---");
    else
      out.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(w)));
  }
  g_list_free(children);
  return out;
}

void SayvelTray::activate(ui_text::MenuAction action) {
  impl_->activate(action);
}

std::string SayvelTray::icon_path() const {
  // Once the indicator exists it is asked for its icon; before run() the current state's path is
  // the answer.
  if (impl_->indicator) return app_indicator_get_icon(impl_->indicator.get());
  return impl_->shown_icon();
}

}  // namespace sayvel::tray
