// What a platform back-end provides to start-up: the session check, the
// alerts, the first-launch wizard and the run loop. One implementation is
// linked into the program (src/linux/, src/windows/, src/macos/); the fake
// back-end (src/fake/) records calls for tests.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/config.h"

namespace sayvel::platform {

// Main thread, after the log and the settings are set up, before the
// wizard. Returns an exit status when the platform cannot run at all
// (Linux: no X display), having logged and reported why; nothing otherwise.
std::optional<int> start_session();

// Shows an alert titled "Sayvel" with `message`. Runs on the caller's
// thread, which is always a background thread of its own; may block until
// the user dismisses it (Windows) or return at once. Never throws.
void show_alert(const std::string& message);

// Shows the first-launch wizard on the main thread and returns when its
// window is gone (finished or closed).
void show_onboarding(config::Settings& config);

// The run loop: builds the dispatcher, starts the key back-end and the
// watchdog, prints the "Listening..." lines and gives the main thread to
// the tray. Returns after the tray's Quit (Windows, Linux).
void run(config::Settings& config, const std::set<int>& hotkey_codes,
         const std::set<int>& lock_codes);

}  // namespace sayvel::platform
