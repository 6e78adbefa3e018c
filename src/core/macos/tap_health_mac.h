// The health of the macOS event tap: the system disables a tap that it
// finds too slow, or after the computer slept, and an ad-hoc signed program
// sees that often. The watchdog's last step of every cycle enables a
// disabled tap again and, when that does not hold, replaces it with a new
// one; the wake handler enables it after the computer wakes. Here the
// policy and its log lines; the tap calls themselves are handed in (the
// run loop fills them from the event-tap seam).
//
// Threads: `check_event_tap` runs on the watchdog thread, `on_wake` on the
// thread that posts the wake notification (the main thread),
// `on_disabled_notice` on the event-tap thread. All use only what `TapOps`
// gives. Logs under "sayvel.watchdog" (the check), "sayvel" (the wake
// handler) and "sayvel.hotkey_mac" (the notices).
#pragma once

#include <functional>

namespace sayvel::tap_health {

// The pause between re-enabling a disabled tap and testing it again.
inline constexpr double RE_ENABLE_WAIT = 0.5;

struct TapOps {
  // Whether the tap that the tap holder holds now is enabled.
  std::function<bool()> is_enabled;
  // Enables the tap that the tap holder holds now.
  std::function<void()> enable;
  // Makes a new tap with the first tap's mask and callback, adds its
  // source to the event-tap thread's run loop, enables it and stores it in
  // the holder (the old tap and its source stay where they are); false when
  // the system refuses the tap, the holder then keeping the old one.
  std::function<bool()> recreate;
  // Blocks the calling thread for `seconds`.
  std::function<void(double seconds)> sleep;
};

enum class Outcome { enabled, re_enabled, recreated, failed };

// Enabled: nothing. Disabled: "Event tap was disabled — re-enabling", enable,
// wait, and if it is still disabled "Re-enable failed — recreating event tap"
// and a new tap: "Event tap recreated successfully", or "Failed to recreate
// event tap — Accessibility permission may need reset" (tried again at the
// next cycle).
Outcome check_event_tap(const TapOps& ops);

// The wake handler: "System woke from sleep — re-enabling event tap",
// enable the holder's tap, then "Event tap re-enabled successfully" or the
// ERROR "Failed to re-enable event tap!". A tap that stays disabled is left
// to the watchdog's next check. Returns whether it is enabled.
bool on_wake(const TapOps& ops);

// The tap's callback got a notice that the system disabled the tap (a
// tap_event::is_disabled_notice type): enables the holder's tap at once
// rather than at the watchdog's next look, and logs at INFO "Event tap
// disabled by timeout — re-enabled" or "Event tap disabled by user input —
// re-enabled". Runs on the event-tap thread. Returns whether it is enabled
// again.
bool on_disabled_notice(int type, const TapOps& ops);

}  // namespace sayvel::tap_health
