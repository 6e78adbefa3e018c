/*
 * Turns a menu choice into its effect. tray_actions() returns one closure that switches on the
 * action: the three settings commands go to start_command(), while Restart and Quit run directly
 * on the calling thread and end through the `quit` callback they are given. Restart takes its
 * command and directory from the closure's own copy of the hooks.
 */
#include "app/tray_actions.h"

#include <filesystem>
#include <system_error>

#include "core/base/log.h"
#include "core/settings/paths.h"
#include "core/ui/settings_dialogs.h"
#include "platform/dialogs.h"
#include "platform/session.h"

namespace sayvel::app {

namespace {

const log::Logger& tray_logger() {
  return log::get("sayvel.tray");
}

void quit_windows(const std::function<void()>& quit) {
  tray_logger().info("Quit requested from tray menu");
  quit();
}

void restart(Platform flavour, const tray::TrayHooks& hooks, const std::function<void()>& quit) {
  if (flavour == Platform::windows) {
    tray_logger().info("Restart requested from tray menu");
    // The hook may be empty, and calling an empty std::function would throw. This runs before the
    // relaunch and outside the try.
    if (hooks.reset_recorder) hooks.reset_recorder();
    try {
      platform::relaunch(hooks.relaunch_command, hooks.relaunch_dir);
    } catch (const std::exception& e) {
      // Control goes on to quit_windows() after this, so on Windows the instance ends whether or
      // not the relaunch threw.
      tray_logger().error(std::string("Restart failed: ") + e.what());
    }
    quit_windows(quit);
    return;
  }
  tray_logger().info("Restarting Sayvel...");
  // The new instance creates and locks a fresh file at the same path
  // while this one still holds its lock on the old, now nameless, file.
  try {
    // The error_code overload keeps a failed delete from throwing, and a file that is already gone
    // is no error. The surrounding catch covers the path calls, so a restart goes ahead in either
    // case.
    std::error_code ignored;
    std::filesystem::remove(paths::native_path(paths::get_lock_path()), ignored);
  } catch (const std::exception&) {
  }
  try {
    platform::relaunch(hooks.relaunch_command, hooks.relaunch_dir);
  } catch (const std::exception& e) {
    // The running instance stays; only the lock file's name is gone.
    tray_logger().error(std::string("Restart failed: ") + e.what());
    // Returning here skips quit(), which is what keeps this instance running.
    return;
  }
  quit();
}

}  // namespace

std::function<void(ui_text::MenuAction, const std::function<void()>&)> tray_actions(
    Platform flavour, config::Settings& config, tray::TrayHooks hooks) {
  // The closure outlives this call and holds a plain pointer, so the settings object must live as
  // long as the tray and any command started from it.
  config::Settings* cfg = &config;
  return [flavour, cfg, hooks = std::move(hooks)](ui_text::MenuAction action,
                                                  const std::function<void()>& quit) {
    using ui_text::MenuAction;
    // A factory rather than a ready value: each command calls it inside its own closure and gets
    // fresh dialog operations. The closures capture by value because a command may still be
    // running after this handler has returned.
    auto ops = [] {
      settings_dialogs::DialogOps ops = dialogs::dialog_ops();
      ops.open_browser = [](const std::string& url) { browser::open_url(url); };
      return ops;
    };
    switch (action) {
      case MenuAction::api_key:
        settings_dialogs::start_command(
            [flavour, cfg, ops] { settings_dialogs::run_api_key(flavour, *cfg, ops()); });
        break;
      case MenuAction::custom_words:
        settings_dialogs::start_command(
            [flavour, cfg, ops] { settings_dialogs::run_custom_words(flavour, *cfg, ops()); });
        break;
      case MenuAction::custom_prompt:
        settings_dialogs::start_command(
            [flavour, cfg, ops] { settings_dialogs::run_custom_prompt(flavour, *cfg, ops()); });
        break;
      case MenuAction::restart:
        restart(flavour, hooks, quit);
        break;
      case MenuAction::quit:
        if (flavour == Platform::windows)
          quit_windows(quit);
        else
          quit();
        break;
      case MenuAction::none:
        break;
    }
  };
}

}  // namespace sayvel::app
