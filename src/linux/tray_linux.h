// The tray: a StatusNotifierItem (libayatana-appindicator3, which falls
// back to an XEmbed icon where no StatusNotifierItem host runs) with the
// nine-item menu of the macOS flavour. A 0.5 s timer on the GTK main loop
// shows Ready / Recording... / Transcribing... in the first item
// (transcribing wins). Restart deletes the lock file, starts the program
// again and quits; Quit makes run() return, ending any dialog still open.
//
// Main thread only: construct the tray and call run() there, after
// start-up (and the wizard). The settings commands run on background
// threads of their own and never touch the menu. Logs under "sayvel.tray".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/ui_text.h"

namespace sayvel::tray {

struct TrayHooks {
  // The recorder's and the pipeline's flags; false when empty. Called on
  // the main thread every 0.5 s; must not block.
  std::function<bool()> is_recording;
  std::function<bool()> is_transcribing;
  // What Restart starts: by default the running executable, no arguments,
  // in the project directory (development mode) or the inherited working
  // directory (installed mode).
  std::vector<std::string> relaunch_command;
  std::string relaunch_dir;
  // The status timer's period (tests may shorten it).
  int poll_interval_ms = 500;
};

class SayvelTray {
 public:
  explicit SayvelTray(config::Settings& config, TrayHooks hooks = {});
  ~SayvelTray();
  SayvelTray(const SayvelTray&) = delete;
  SayvelTray& operator=(const SayvelTray&) = delete;

  // Shows the tray and runs the GTK main loop until Quit (or Restart).
  void run();

  // The menu as it stands: each item's label, "---" for separators.
  std::vector<std::string> menu_texts() const;
  // Runs a menu item's action as a click does.
  void activate(ui_text::MenuAction action);
  // The path of the icon in use (appicon.png, or the grey stand-in).
  std::string icon_path() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sayvel::tray
