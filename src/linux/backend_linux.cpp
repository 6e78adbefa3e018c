// The Linux back-end's entries for start-up: the X session check, the
// alerts (through the dialog process), the wizard and the run loop, which
// wires the dispatcher, the pipeline and the watchdog to the X11 key
// thread, paste and focus detection, and gives the main thread to the
// GTK tray.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app.h"
#include "core/config.h"
#include "core/console.h"
#include "core/dispatcher.h"
#include "core/key_routing.h"
#include "core/log.h"
#include "core/pipeline.h"
#include "core/recorder.h"
#include "core/watchdog.h"
#include "core/wiring.h"
#include "linux/dialog_client.h"
#include "linux/display_x11.h"
#include "linux/focus_x11.h"
#include "linux/keys_x11.h"
#include "linux/paste_x11.h"
#include "linux/tray_linux.h"
#include "linux/wizard_linux.h"
#include "platform/backend.h"

namespace sayvel::platform {
namespace {

constexpr const char* NO_DISPLAY_MESSAGE =
    "No X display \u2014 Sayvel needs an X11 session (DISPLAY is not set or cannot be opened)";

const log::Logger& logger() {
  return log::get("sayvel");
}

}  // namespace

std::optional<int> start_session() {
  // Before any other Xlib call of the process: every X-talking thread
  // (keys, clipboard owner, paste, focus, GTK) relies on it.
  display::init_threads();
  if (!display::open()) {
    logger().error(NO_DISPLAY_MESSAGE);
    log::flush();
    std::string text = std::string(NO_DISPLAY_MESSAGE) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return 1;
  }
  return std::nullopt;
}

void show_alert(const std::string& message) {
  dialog_client::show_alert("Sayvel", message);
}

void show_onboarding(config::Settings& config) {
  wizard::show_onboarding(config);
}

void run(config::Settings& config, const std::set<int>& hotkey_codes,
         const std::set<int>& lock_codes) {
  wiring::Wiring wiring = wiring::default_wiring();
  wiring.is_remote_desktop_focused = focus_x11::is_remote_desktop_focused;
  wiring.paste = [](const std::string& text, bool restore) { paste_x11::paste(text, restore); };
  wiring.alert_no_mic = app::_alert_no_mic;
  wiring.alert_no_api_key = app::_alert_no_api_key;

  // 1. The dispatcher, fed by the key thread through the key routing.
  dispatcher::Entries entries =
      dispatcher::_make_dispatch(config, hotkey_codes, lock_codes, wiring);
  key_routing::start(
      hotkey_codes, config::modifier_keycodes(Platform::linux),
      {entries.on_press, entries.on_release, [break_lock = entries.break_lock] { break_lock(); }});
  if (!keys_x11::start()) {
    logger().error("Key listener failed to initialize \u2014 exiting");
    log::flush();
    std::_Exit(1);
  }

  // 2. The watchdog, for the life of the process. Its reset of the hotkey
  // state forgets the held hotkeys, so their release reports nothing.
  watchdog::Options options;
  options.flavour = Platform::linux;
  options.sound_on = config.is_set("sound_on");
  options.on_lock_reset = dispatcher::reset_lock_state;
  options.is_locked_fn = dispatcher::is_recording_locked;
  options.on_timeout = wiring::timeout_callback(config, wiring);
  options.reset_platform_hotkeys = key_routing::clear_hotkey_state;
  static std::unique_ptr<watchdog::Watchdog> g_watchdog;
  g_watchdog = watchdog::start_watchdog(wiring, options);
  log::get("sayvel.watchdog").info("Watchdog started (recording timeout + stall detection)");

  // 3. Listening.
  logger().info("Listening... hold your hotkey and speak.");
  console::print_line("  Listening... hold your hotkey and speak.");
  console::print_line("");

  // 4. The tray on the main thread until Quit.
  tray::TrayHooks hooks;
  hooks.is_recording = recorder::is_recording;
  hooks.is_transcribing = pipeline::is_transcribing;
  tray::SayvelTray tray(config, hooks);
  tray.run();
}

}  // namespace sayvel::platform
