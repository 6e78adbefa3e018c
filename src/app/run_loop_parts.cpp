/*
 * Joins the core to the platform seam and starts the run loop of the platform being built for.
 * main_platform sets the live encoder's format source, then enters that loop, which fills the two
 * slots, prints the listening lines and calls run_tray. The wiring and the hooks keep a pointer or
 * reference to the caller's settings, so those must outlive both.
 */
#include "app/run_loop_parts.h"

#include <chrono>
#include <string>

#include "app/app.h"
#include "app/history_menu.h"
#include "app/run_loop.h"
#include "app/tray_actions.h"
#include "core/audio/live_encoder.h"
#include "core/audio/recorder.h"
#include "core/base/console.h"
#include "core/base/log.h"
#include "core/base/sys.h"
#include "core/dictation/pipeline.h"
#include "core/services/services.h"
#include "core/settings/paths.h"
#include "core/ui/failure_notice.h"
#include "platform/focus.h"
#include "platform/notify.h"
#include "platform/paste.h"

namespace sayvel::app {

// Empty until a run loop assigns the dispatcher's handlers through the returned reference, which
// must happen before the key listener is given them.
KeyHandlers& entries_slot() {
  static KeyHandlers entries;
  return entries;
}

// Null until a run loop stores the started watchdog here.
std::unique_ptr<watchdog::Watchdog>& watchdog_slot() {
  static std::unique_ptr<watchdog::Watchdog> watchdog;
  return watchdog;
}

void announce_listening() {
  log::get("sayvel").info(LISTENING_MESSAGE);
  console::print_line(std::string("  ") + LISTENING_MESSAGE);
  console::print_line("");
}

void run_tray(Platform flavour, config::Settings& config) {
  tray::SayvelTray tray(config, tray_hooks(flavour, config));
  tray.run();
}

void notify_failure(const config::Settings& config, const std::string& text) {
  // Built by the first call and shared by all later ones; the steady clock keeps its seconds
  // unaffected by changes to the system time.
  static failure_notice::Notifier notifier(notify::failure, [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  });
  notifier.failure(config, text);
}

wiring::Wiring platform_wiring(const config::Settings& config) {
  wiring::Wiring wiring = wiring::default_wiring();
  wiring.is_remote_desktop_focused = focus::is_remote_desktop_focused;
  wiring.paste = [](const std::string& text, bool restore) { return paste::paste(text, restore); };
  wiring.alert_no_mic = _alert_no_mic;
  wiring.alert_no_api_key = _alert_no_api_key;
  // The lambda copies this pointer, not the settings, so a failure is judged by the settings as
  // they are at that moment.
  const config::Settings* settings = &config;
  wiring.notify_failure = [settings](const std::string& text) { notify_failure(*settings, text); };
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
  // tray_actions takes the hooks by value, so the recorder reset and relaunch fields must be
  // filled before this call; anything set later is missing from its copy.
  hooks.on_action = tray_actions(flavour, config, hooks);
  add_extra_menu_hooks(hooks, flavour, config);
  return hooks;
}

void main_platform(config::Settings& config, const std::set<int>& hotkey_codes,
                   const std::set<int>& lock_codes) {
  // Each recording is encoded while it is made, in the format its upload
  // will be sent in.
  live_encoder::set_format_source([&config]() -> std::optional<encoder::Format> {
    // Looked up at each call, so a changed endpoint is picked up without setting the source again.
    return services::stt_endpoint(config).upload_format;
  });
  // Chosen when building, so that the program links only the run loop (and
  // so the seam entries) of its own platform.
#if defined(_WIN32)
  _main_windows(config, hotkey_codes, lock_codes);
#elif defined(__APPLE__)
  _main_macos(config, hotkey_codes, lock_codes);
#else
  main_linux(config, hotkey_codes, lock_codes);
#endif
}

}  // namespace sayvel::app
