#include "app/run_loop.h"

#include <cstdlib>
#include <memory>

#include "app/app.h"
#include "app/history_menu.h"
#include "app/run_loop_parts.h"
#include "app/tray_actions.h"
#include "core/audio/recorder.h"
#include "core/base/console.h"
#include "core/base/log.h"
#include "core/base/sys.h"
#include "core/dictation/dispatcher.h"
#include "core/dictation/pipeline.h"
#include "core/dictation/watchdog.h"
#include "core/settings/paths.h"
#include "platform/focus.h"
#include "platform/keys.h"
#include "platform/paste.h"

namespace sayvel::app {

namespace {

const log::Logger& logger() {
  return log::get("sayvel");
}

keys::Handlers handlers_of(const dispatcher::Entries& entries) {
  return {entries.on_press, entries.on_release,
          [break_lock = entries.break_lock] { break_lock(); }};
}

// The Windows order, shared with Linux; `flavour` picks the watchdog's
// limits and lines and the time-out callback.
void main_listener(Platform flavour, config::Settings& config, const std::set<int>& hotkey_codes,
                   const std::set<int>& lock_codes) {
  wiring::Wiring wiring = platform_wiring();

  // 1. The dispatcher.
  entries_slot() = dispatcher::_make_dispatch(config, hotkey_codes, lock_codes, wiring);

  // 2. The key listener; key events arrive on its own thread from now on.
  if (!keys::start_hotkey_listener(hotkey_codes, handlers_of(entries_slot()))) {
    logger().error("Key listener failed to initialize \u2014 exiting");
    log::flush();
    std::_Exit(1);
  }

  // 3. The watchdog, for the life of the process.
  watchdog::Options options;
  options.flavour = flavour;
  options.sound_on = config.is_set("sound_on");
  options.on_lock_reset = dispatcher::reset_lock_state;
  options.is_locked_fn = dispatcher::is_recording_locked;
  options.reset_platform_hotkeys = keys::clear_hotkey_state;
  if (flavour == Platform::windows) {
    options.on_timeout = [&config, wiring](bool is_locked) {
      dispatcher::_on_timeout_win(config, wiring, is_locked);
    };
  } else {
    options.on_timeout = dispatcher::timeout_callback(config, wiring);
  }
  watchdog_slot() = watchdog::start_watchdog(wiring, options);
  // The Windows flavour's watchdog announces itself.
  if (flavour != Platform::windows)
    log::get("sayvel.watchdog").info("Watchdog started (recording timeout + stall detection)");

  // 4. Listening.
  announce_listening();

  // 5. The tray on the main thread until Quit.
  run_tray(flavour, config);
}

}  // namespace

dispatcher::Entries& entries_slot() {
  static dispatcher::Entries entries;
  return entries;
}

std::unique_ptr<watchdog::Watchdog>& watchdog_slot() {
  static std::unique_ptr<watchdog::Watchdog> watchdog;
  return watchdog;
}

void announce_listening() {
  logger().info("Listening... hold your hotkey and speak.");
  console::print_line("  Listening... hold your hotkey and speak.");
  console::print_line("");
}

void run_tray(Platform flavour, config::Settings& config) {
  tray::SayvelTray tray(config, tray_hooks(flavour, config));
  tray.run();
}

wiring::Wiring platform_wiring() {
  wiring::Wiring wiring = wiring::default_wiring();
  wiring.is_remote_desktop_focused = focus::is_remote_desktop_focused;
  wiring.paste = [](const std::string& text, bool restore) { paste::paste(text, restore); };
  wiring.alert_no_mic = _alert_no_mic;
  wiring.alert_no_api_key = _alert_no_api_key;
  return wiring;
}

tray::TrayHooks tray_hooks(Platform flavour, config::Settings& config) {
  tray::TrayHooks hooks;
  hooks.is_recording = recorder::is_recording;
  hooks.is_transcribing = pipeline::is_transcribing;
  hooks.reset_recorder = [] { recorder::force_reset(); };
  hooks.relaunch_command = {sys::executable_path()};
  auto env = paths::current_environment();
  if (!env.installed) hooks.relaunch_dir = env.project_dir;
  hooks.on_action = tray_actions(flavour, config, hooks);
  add_extra_menu_hooks(hooks, flavour, config);
  return hooks;
}

void _main_windows(config::Settings& config, const std::set<int>& hotkey_codes,
                   const std::set<int>& lock_codes) {
  main_listener(Platform::windows, config, hotkey_codes, lock_codes);
}

void _main_linux(config::Settings& config, const std::set<int>& hotkey_codes,
                 const std::set<int>& lock_codes) {
  main_listener(Platform::linux, config, hotkey_codes, lock_codes);
}

void _main_platform(config::Settings& config, const std::set<int>& hotkey_codes,
                    const std::set<int>& lock_codes) {
  // Chosen when building, so that the program links only the run loop (and
  // so the seam entries) of its own platform.
#if defined(_WIN32)
  _main_windows(config, hotkey_codes, lock_codes);
#elif defined(__APPLE__)
  _main_macos(config, hotkey_codes, lock_codes);
#else
  _main_linux(config, hotkey_codes, lock_codes);
#endif
}

}  // namespace sayvel::app
