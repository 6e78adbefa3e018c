// The platform seam, tray area: the tray icon (menu-bar item on macOS)
// with the nine-item menu, whose first item shows Ready, Recording or
// Transcribing, polled every 0.5 s (with the flavour's priority). A click
// on a command item calls TrayHooks::on_action, which holds what the
// settings commands, Restart and Quit do (the core's, the same on every
// platform).
//
// Main thread only: construct the tray and call run() there, after
// start-up (and the wizard). Logs under "sayvel.tray".
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/config.h"
#include "core/ui/ui_text.h"

namespace sayvel::tray {

struct TrayHooks {
  // The recorder's and the pipeline's flags; false when empty. Called on
  // the main thread every poll; must not block.
  std::function<bool()> is_recording;
  std::function<bool()> is_transcribing;
  // Restart's reset of the recorder (Windows); may be empty.
  std::function<void()> reset_recorder;
  // What Restart starts and where: the run loop gives the running
  // executable, no arguments, in the project directory (development mode)
  // or the inherited working directory (installed mode, empty).
  std::vector<std::string> relaunch_command;
  std::string relaunch_dir;
  // What a click on a command item does; `quit` ends run(). The run loop
  // gives the core's actions (app/tray_actions: the settings commands,
  // Restart, Quit); when empty, only Quit does anything.
  std::function<void(ui_text::MenuAction action, const std::function<void()>& quit)> on_action;
  // Entries after the nine, each shown only when its hook is set, so that
  // without them the menu is exactly the nine items (the rule and the
  // labels: ui_text::extra_menu_items):
  // - "Recent": a submenu of `recent_texts()` (asked each time the menu
  //   opens; already cut for display), choosing one calls on_recent(i);
  // - "Retry Last Dictation": calls retry_last (which returns at once);
  // - "Start at Login" (Linux and Windows, installed mode): a check item
  //   showing start_at_login() each time the menu opens and calling
  //   set_start_at_login(on) when toggled.
  std::function<std::vector<std::string>()> recent_texts;
  std::function<void(std::size_t index)> on_recent;
  std::function<void()> retry_last;
  // When set, "Retry Last Dictation" is in the menu only while this
  // answers true (asked at every poll, on the main thread): a kept
  // recording waits. When empty, the item is there whenever retry_last is.
  std::function<bool()> retry_shown;
  std::function<bool()> start_at_login;
  std::function<void(bool on)> set_start_at_login;
  // The status poll's period (tests may shorten it).
  int poll_interval_ms = 500;
};

// The optional entries to show for `hooks`, in order.
inline std::vector<ui_text::ExtraMenuItem> extra_items(const TrayHooks& hooks, Platform platform) {
  return ui_text::extra_menu_items(
      platform, {static_cast<bool>(hooks.recent_texts), static_cast<bool>(hooks.on_recent),
                 static_cast<bool>(hooks.retry_last), static_cast<bool>(hooks.start_at_login),
                 static_cast<bool>(hooks.set_start_at_login)});
}

class SayvelTray {
 public:
  explicit SayvelTray(config::Settings& config, TrayHooks hooks = {});
  ~SayvelTray();
  SayvelTray(const SayvelTray&) = delete;
  SayvelTray& operator=(const SayvelTray&) = delete;

  // Shows the icon and runs the platform's event loop until Quit (or
  // Restart). Returns then on Windows and Linux; on macOS Quit ends the
  // process from inside.
  void run();

  // The menu as it stands: each item's label, "---" for separators.
  std::vector<std::string> menu_texts() const;
  // Runs a menu item's action as a click does (tests; main thread).
  void activate(ui_text::MenuAction action);
  // The path of the image shown now: the current state's
  // (tray_state::icon_file), appicon.png or its grey stand-in when idle.
  std::string icon_path() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sayvel::tray
