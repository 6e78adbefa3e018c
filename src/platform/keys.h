// The platform seam, keys area: the global key back-end that feeds the
// dispatcher. Two shapes, after what the platform offers:
//
// - a listener (Windows' low-level keyboard hook, X11's XInput2 raw
//   events): `start_hotkey_listener` starts the back-end's own thread(s),
//   which call the handlers; used by the Windows and Linux run loops;
// - an event tap (macOS, Quartz Event Services): the core runs the
//   event-tap thread itself and calls the tap entries below in the order
//   that thread needs (create, attach to its run loop, enable, run the run
//   loop); the modifier poller, also the core's, reads the two state
//   entries. Used by the macOS run loop and its watchdog.
//
// A back-end implements the shape its run loop uses; the fake back-end
// implements both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace sayvel::keys {

struct Handlers {
  std::function<void(int keycode)> on_press;
  std::function<void(int keycode)> on_release;
  // Optional; when empty, other keys are ignored.
  std::function<void()> break_lock;
};

// ---- listener ----

// Starts listening for `hotkey_codes` (platform keycodes) and returns once
// every key pressed afterwards is seen. Each physical press of a hotkey
// reaches `on_press` once and its release `on_release` once, on the
// back-end's key thread; the key-down of another key starts `break_lock`
// on a new background thread. Nothing is ever taken away from the focused
// application. Returns false, with the reason logged at ERROR, when the
// back-end cannot listen at all (the run loop then ends the program); a
// hotkey set that maps to no key is logged and still returns true (the
// program runs on without hotkeys). Main thread, once.
bool start_hotkey_listener(const std::set<int>& hotkey_codes, const Handlers& handlers);

// The watchdog's part of clearing the hotkey state after it reset a
// recording: forgets the hotkeys held now, so that their release reports
// nothing (Linux). Windows clears nothing here: its watchdog clears only
// the lock flag, and a key released afterwards reaches the dispatcher.
// Watchdog thread; never blocks.
void clear_hotkey_state();

// ---- event tap ----

// The event types of Quartz Event Services that the tap listens to, and
// the mask of those three types (one bit at each type's number).
inline constexpr int EVENT_KEY_DOWN = 10;
inline constexpr int EVENT_KEY_UP = 11;
inline constexpr int EVENT_FLAGS_CHANGED = 12;
inline constexpr std::uint64_t TAP_EVENT_MASK =
    (1ull << EVENT_KEY_DOWN) | (1ull << EVENT_KEY_UP) | (1ull << EVENT_FLAGS_CHANGED);

// One event as the tap delivers it: its type, the keycode field and
// whether the auto-repeat field is non-zero.
struct TapEvent {
  int type = 0;
  int keycode = 0;
  bool autorepeat = false;
};
// Runs on the thread whose run loop the tap is attached to, for every
// event; must not throw (the core's callback catches and logs).
using TapCallback = std::function<void(const TapEvent& event)>;

// An event tap and, once attached, its run-loop source; owned by the
// back-end. The last reference going away does not remove a tap that is
// attached to a run loop (the watchdog leaves replaced taps where they are).
struct Tap;
using TapRef = std::shared_ptr<Tap>;
// A thread's run loop; valid for the life of that thread.
struct RunLoop;
using RunLoopRef = RunLoop*;

// A listen-only session tap at the head of the taps for TAP_EVENT_MASK
// that calls `callback`; null when the system refuses it (no Accessibility
// permission). Not yet attached or enabled. Any thread.
TapRef create_event_tap(TapCallback callback);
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

}  // namespace sayvel::keys
