// The platform seam, event-tap area: macOS's Quartz event tap, the
// readings of the modifier poller, and the permissions that the event-tap
// run loop asks for before it makes the tap. The core runs the event-tap thread
// itself and calls the tap entries in the order that thread needs (create,
// attach to its run loop, enable, run the run loop); the modifier poller,
// also the core's, reads the two state entries. Used by the event-tap run
// loop (macOS) and its watchdog; the listener platforms implement keys.h
// instead. What the events mean is decided in the core
// (core/macos/hotkey_mac.h), whose event types these entries deliver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/macos/permissions_mac.h"
#include "core/macos/tap_event_mac.h"

namespace sayvel::event_tap {

// An event tap and, once attached, its run-loop source; owned by the
// back-end. The last reference going away does not remove a tap that is
// attached to a run loop (the watchdog leaves replaced taps where they are).
struct Tap;
using TapRef = std::shared_ptr<Tap>;
// A thread's run loop; valid for the life of that thread.
struct RunLoop;
using RunLoopRef = RunLoop*;

// A listen-only session tap at the head of the taps for
// tap_event::TAP_EVENT_MASK that calls `callback` (also with the notices
// that the system disabled the tap, tap_event::is_disabled_notice); null
// when the system refuses it (no Input Monitoring permission). Not yet attached or enabled.
// Any thread.
TapRef create_event_tap(tap_event::TapCallback callback);
// The calling thread's run loop.
RunLoopRef current_run_loop();
// Creates the tap's run-loop source and adds it to `loop` in the common
// modes. Once per tap.
void add_tap_to_run_loop(const TapRef& tap, RunLoopRef loop);
// Enables or disables the tap; any thread.
void enable_tap(const TapRef& tap, bool enable);
// Whether the system has the tap enabled now; any thread.
bool tap_is_enabled(const TapRef& tap);
// Runs the calling thread's run loop for the life of the process.
[[noreturn]] void run_current_run_loop();

// The modifier poller's readings: the device-dependent modifier flags of
// the HID system state, and the seconds since the session's last key-down
// event. Poller thread; never block; a failure is thrown as
// std::runtime_error (the poller logs it and keeps its state).
std::uint64_t modifier_flags();
double seconds_since_last_key_down();

// Calls `on_wake` each time the computer wakes from sleep, on the thread
// that posts the notification (the main thread while the tray runs).
// Main thread, once, before the tray.
void register_wake_handler(std::function<void()> on_wake);

// The permissions as the system answers now, asking the user nothing:
// Input Monitoring (which the tap needs), Accessibility, the microphone.
// Main thread, before the tap.
permissions_mac::Status permission_status();
// Asks for Input Monitoring: the system's prompt, the first time it is
// asked; returns at once, with whether it is granted now. Main thread.
bool request_listen_access();
// Asks for the microphone (the system's prompt) and returns at once; the
// answer is handed to `on_answer` later, on a thread of the system's. Main
// thread.
void request_microphone_access(std::function<void(bool granted)> on_answer);

}  // namespace sayvel::event_tap
