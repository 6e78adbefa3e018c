/*
 * Shows a status icon with a menu and carries out the menu's commands itself. The constructor
 * prepares the icon path and the menu, and run() adds the indicator and the timer and stays in
 * gtk_main. A click reaches activate(), which passes the settings dialogs to start_command with a
 * pointer to the shared settings, or restarts or quits on the spot. The timer polls the two hooks
 * and relabels the status entry when the computed state changes. Menu, indicator and timer are raw
 * handles that the destructor releases.
 */
#include "linux/tray_linux.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "core/paths.h"
#include "core/settings_dialogs.h"
#include "core/tray_state.h"
#include "linux/dialog_client.h"
#include "linux/ui_gtk.h"
#include "platform/dialogs.h"
#include "platform/session.h"

namespace sayvel::tray {

namespace {

const log::Logger& logger() {
  return log::get("sayvel.tray");
}

constexpr int FALLBACK_ICON_SIZE = 64;

// Writes a grey (128, 128, 128) 64 x 64 PNG to a new temporary file and
// returns its path; empty when that fails too.
std::string write_fallback_icon() {
  // Filled in by GLib and freed by hand once copied into a std::string.
  gchar* path = nullptr;
  GError* error = nullptr;
  int fd = g_file_open_tmp("sayvel-icon-XXXXXX.png", &path, &error);
  if (fd < 0) {
    if (error) g_error_free(error);
    return "";
  }
  // The descriptor has served its purpose by creating the file; the image is written through the
  // name.
  close(fd);
  std::string out = path;
  g_free(path);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, FALLBACK_ICON_SIZE, FALLBACK_ICON_SIZE);
  gdk_pixbuf_fill(pixbuf, 0x808080ff);
  // error is still null here, as the call needs it to be, because the branch above returned if
  // opening had failed.
  bool saved = gdk_pixbuf_save(pixbuf, out.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (error) g_error_free(error);
  if (!saved) {
    // The temporary file exists even when the image could not be written, so it is removed before
    // the failure is reported as an empty path.
    std::remove(out.c_str());
    return "";
  }
  return out;
}

}  // namespace

// The callbacks are given this object's address, which stays fixed because SayvelTray keeps it on
// the heap. menu and indicator each stand for one reference owned here; status_item is borrowed
// from the menu.
struct SayvelTray::Impl {
  config::Settings& config;
  TrayHooks hooks;
  tray_state::State state = tray_state::State::idle;
  std::string icon;
  bool icon_is_temporary = false;
  GtkWidget* menu = nullptr;
  GtkWidget* status_item = nullptr;
  AppIndicator* indicator = nullptr;
  guint timer = 0;

  Impl(config::Settings& c, TrayHooks h) : config(c), hooks(std::move(h)) {}

  // Decodes the icon merely to learn whether the file is usable, and keeps its path for the
  // indicator. A failure leads to the generated grey image, and if that fails too the path stays
  // empty.
  void load_icon() {
    std::string path;
    try {
      path = paths::get_icons_dir() + "/appicon.png";
    } catch (const std::exception&) {
      // Relative to the working directory, for the case that the icons directory cannot be
      // determined.
      path = "appicon.png";
    }
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (pixbuf) {
      g_object_unref(pixbuf);
      icon = path;
      return;
    }
    if (error) g_error_free(error);
    logger().warning("Failed to load tray icon: " + path);
    icon = write_fallback_icon();
    // Lets the destructor delete a generated file while leaving the installed icon alone.
    icon_is_temporary = !icon.empty();
  }

  void build_menu() {
    menu = gtk_menu_new();
    // Turns GTK's floating reference into an owned one, which the destructor gives back.
    g_object_ref_sink(menu);
    for (const auto& item : ui_text::menu_items(current_platform())) {
      GtkWidget* widget = item.kind == ui_text::MenuItemKind::separator
                              ? gtk_separator_menu_item_new()
                              : gtk_menu_item_new_with_label(item.text.c_str());
      if (item.kind == ui_text::MenuItemKind::status) status_item = widget;
      if (item.kind == ui_text::MenuItemKind::command) {
        // Stores the enum value on the widget, from where on_item casts it back; the entries need
        // no handlers of their own.
        g_object_set_data(G_OBJECT(widget), "sayvel-action",
                          GINT_TO_POINTER(static_cast<int>(item.action)));
        g_signal_connect(widget, "activate", G_CALLBACK(&Impl::on_item), this);
      } else if (item.kind != ui_text::MenuItemKind::separator) {
        gtk_widget_set_sensitive(widget, FALSE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
  }

  static void on_item(GtkMenuItem* item, gpointer self) {
    auto action = static_cast<ui_text::MenuAction>(
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "sayvel-action")));
    static_cast<Impl*>(self)->activate(action);
  }

  static gboolean on_timer(gpointer self) {
    static_cast<Impl*>(self)->poll_status();
    return G_SOURCE_CONTINUE;
  }

  void poll_status() {
    // An unset hook counts as false: the test before the call keeps an empty std::function from
    // throwing.
    const bool recording = hooks.is_recording && hooks.is_recording();
    const bool transcribing = hooks.is_transcribing && hooks.is_transcribing();
    auto next = tray_state::compute_state(current_platform(), recording, transcribing);
    // The state starts as idle, so polls before the first recording leave the label as build_menu
    // made it.
    if (next == state) return;
    // Stored first: a label that fails to change is tried again only at
    // the next change of state.
    state = next;
    if (status_item)
      gtk_menu_item_set_label(GTK_MENU_ITEM(status_item), tray_state::status_label(state));
  }

  void activate(ui_text::MenuAction action) {
    using ui_text::MenuAction;
    const Platform platform = current_platform();
    // The commands below may outlive this call, so they capture this pointer by value and not a
    // local by reference. The settings object must therefore outlive a command still running.
    config::Settings* cfg = &config;
    switch (action) {
      case MenuAction::api_key:
        settings_dialogs::start_command([platform, cfg] {
          settings_dialogs::run_api_key(platform, *cfg, dialogs::dialog_ops());
        });
        break;
      case MenuAction::custom_words:
        settings_dialogs::start_command([platform, cfg] {
          settings_dialogs::run_custom_words(platform, *cfg, dialogs::dialog_ops());
        });
        break;
      case MenuAction::custom_prompt:
        settings_dialogs::start_command([platform, cfg] {
          settings_dialogs::run_custom_prompt(platform, *cfg, dialogs::dialog_ops());
        });
        break;
      case MenuAction::restart:
        restart();
        break;
      case MenuAction::quit:
        quit();
        break;
      // Carries no command, so nothing happens.
      case MenuAction::none:
        break;
    }
  }

  // Drops the lock file's name, starts the new instance and quits only if that worked. The name
  // goes first because the new instance would otherwise meet a file that is still locked.
  void restart() {
    logger().info("Restarting Sayvel...");
    // The new instance creates and locks a fresh file at the same path
    // while this one still holds its lock on the old, now nameless, file.
    try {
      // The error code keeps a missing file from throwing; the try is still needed for
      // get_lock_path. Either way the restart goes on.
      std::error_code ignored;
      std::filesystem::remove(paths::get_lock_path(), ignored);
    } catch (const std::exception&) {
    }
    try {
      platform::relaunch(hooks.relaunch_command, hooks.relaunch_dir);
    } catch (const std::exception& e) {
      // The running instance stays; only the lock file's name is gone.
      logger().error(std::string("Restart failed: ") + e.what());
      // Returning before quit() keeps the user from ending up with no instance at all.
      return;
    }
    quit();
  }

  void quit() {
    // Without a running loop there is nothing to quit, and GTK would complain about the call.
    if (gtk_main_level() > 0) gtk_main_quit();
  }
};

SayvelTray::SayvelTray(config::Settings& config, TrayHooks hooks)
    : impl_(std::make_unique<Impl>(config, std::move(hooks))) {
  ui_gtk::ensure_gtk();
  impl_->load_icon();
  impl_->build_menu();
}

// Stops the timer before the Impl it points to goes away, then hides the indicator and drops its
// reference ahead of the menu's. The temporary icon is deleted last, once the indicator that names
// it has been hidden.
SayvelTray::~SayvelTray() {
  if (impl_->timer) g_source_remove(impl_->timer);
  if (impl_->indicator) {
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(impl_->indicator);
  }
  if (impl_->menu) g_object_unref(impl_->menu);
  if (impl_->icon_is_temporary) std::remove(impl_->icon.c_str());
}

void SayvelTray::run() {
  if (!impl_->indicator) {
    impl_->indicator =
        app_indicator_new("sayvel", impl_->icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(impl_->indicator, ui_text::APP_NAME);
    app_indicator_set_menu(impl_->indicator, GTK_MENU(impl_->menu));
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  }
  // A nonzero id means the timer is already running, so calling run() again does not add a second
  // one.
  if (!impl_->timer)
    impl_->timer = g_timeout_add(static_cast<guint>(impl_->hooks.poll_interval_ms), &Impl::on_timer,
                                 impl_.get());
  gtk_main();
  // Quitting ends the open dialogs with the program.
  dialog_client::end_all();
}

std::vector<std::string> SayvelTray::menu_texts() const {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(impl_->menu));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    // Separators carry no text of their own, so they are recognised by type and written as a fixed
    // mark.
    if (GTK_IS_SEPARATOR_MENU_ITEM(w))
      out.push_back("---");
    else
      out.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(w)));
  }
  // Frees the list only; the widgets still belong to the menu.
  g_list_free(children);
  return out;
}

void SayvelTray::activate(ui_text::MenuAction action) {
  impl_->activate(action);
}

std::string SayvelTray::icon_path() const {
  return impl_->icon;
}

}  // namespace sayvel::tray
