// The platform run loops: the last stage of start-up. Written once, here,
// over the platform seam (src/platform/*.h), in the order of each flavour:
//
// - listener order (Windows; Linux takes it too; run_loop.cpp): the
//   dispatcher, the key listener, the watchdog, the "Listening..." lines,
//   then the tray on the main thread until Quit;
// - event-tap order (macOS; run_loop_macos.cpp): the dispatcher, the
//   hotkeys split between the tap and the modifier poller, the event-tap
//   thread (tap, run loop, poller, watchdog) with a 5 s ready wait, the
//   wake handler, the "Listening..." lines, then the tray.
//
// The program holds only its own platform's order (main_platform), so that
// it needs only the seam entries that order calls; the other order is built
// into a library of its own for the tests, where the fake back-end drives
// every order. Every entry runs on the main thread and logs under "sayvel".
#pragma once

#include <set>
#include <string>

#include "core/base/platform_kind.h"
#include "core/dictation/wiring.h"
#include "core/settings/config.h"
#include "platform/tray.h"

namespace sayvel::app {

// The core's wiring with the platform's own operations filled in: paste,
// the remote-desktop focus test, the two alerts and the failure
// notifications (which `config` may turn off).
wiring::Wiring platform_wiring(const config::Settings& config);

// A failed dictation's text as a desktop notification, under the rules of
// core/ui/failure_notice (one process-wide notifier over notify::failure).
void notify_failure(const config::Settings& config, const std::string& text);

// The tray's hooks: the recorder's and the pipeline's flags, Restart's
// recorder reset and its relaunch command for the running executable
// (installed mode: no arguments, inherited working directory; development
// mode: the project directory), and the flavour's menu actions.
tray::TrayHooks tray_hooks(Platform flavour, config::Settings& config);

// The Windows order. Returns after the tray's Quit.
void _main_windows(config::Settings& config, const std::set<int>& hotkey_codes,
                   const std::set<int>& lock_codes);
// The same order with the Linux flavour's watchdog (its limits, the reset
// of the key listener's held hotkeys and the start line). Ends the process
// with status 1 when the key listener cannot start. Returns after Quit.
void main_linux(config::Settings& config, const std::set<int>& hotkey_codes,
                const std::set<int>& lock_codes);
// The macOS order. Ends the process with status 1 when no event tap is
// ready within 5 s; otherwise runs the tray, whose Quit ends the process.
void _main_macos(config::Settings& config, const std::set<int>& hotkey_codes,
                 const std::set<int>& lock_codes);

// The run loop of the platform the program is built for.
void main_platform(config::Settings& config, const std::set<int>& hotkey_codes,
                   const std::set<int>& lock_codes);

}  // namespace sayvel::app
