// The listener run loop: the Windows order, which Linux takes too. The
// key back-end listens on a thread of its own (the keys seam), so this
// order needs none of the event-tap seam's entries.
#include "app/run_loop.h"

#include <cstdlib>

#include "app/run_loop_parts.h"
#include "core/audio/recorder.h"
#include "core/base/log.h"
#include "core/dictation/dispatcher.h"
#include "core/dictation/watchdog.h"
#include "platform/keys.h"

namespace sayvel::app {

namespace {

const log::Logger& logger() {
  return log::get("sayvel");
}

// The Windows order, shared with Linux; `flavour` picks the watchdog's
// limits and lines and the time-out callback.
void main_listener(Platform flavour, config::Settings& config, const std::set<int>& hotkey_codes,
                   const std::set<int>& lock_codes) {
  wiring::Wiring wiring = platform_wiring(config);

  // 1. The dispatcher.
  entries_slot() = dispatcher::_make_dispatch(config, hotkey_codes, lock_codes, wiring);

  // 2. The key listener; key events arrive on its own thread from now on.
  if (!keys::start_hotkey_listener(hotkey_codes, entries_slot())) {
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
    options.on_timeout = [&config, wiring](bool is_locked, recorder::RecordingId recording) {
      dispatcher::_on_timeout_win(config, wiring, is_locked, recording);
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

void _main_windows(config::Settings& config, const std::set<int>& hotkey_codes,
                   const std::set<int>& lock_codes) {
  main_listener(Platform::windows, config, hotkey_codes, lock_codes);
}

void main_linux(config::Settings& config, const std::set<int>& hotkey_codes,
                const std::set<int>& lock_codes) {
  main_listener(Platform::linux, config, hotkey_codes, lock_codes);
}

}  // namespace sayvel::app
