// macOS keyboard capture without the operating system: everything the
// event tap and the modifier poller decide. The run loop splits the hotkey
// set into the modifier hotkeys, which the poller watches through the
// device-dependent modifier flags (they tell left from right and keep
// working while the system has disabled the tap), and the others, which
// the tap's callback sees; the callback also ends a locked recording on
// the key-down of any other key, and the poller does the same through the
// age of the session's last key-down when the tap is disabled.
//
// The back-end only reads the events' fields and the flag state and hands
// them here (src/macos/event_tap_quartz.mm).
//
// Threads: the tap callback runs on the event-tap thread and calls
// on_press / on_release there; the poller runs on its own thread and calls
// them there; each lock break runs on a new thread of its own (Spawn).
// `PollerState::force_reset` is the only state shared with another thread
// (the watchdog). Logs under "sayvel.hotkey_mac".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/dictation/key_handlers.h"
#include "core/macos/tap_event_mac.h"

namespace sayvel::hotkey_mac {

// macOS virtual keycode of each left or right modifier key -> the
// device-dependent flag bit (IOKit's NX_DEVICE...KEYMASK) that the modifier
// flags carry while that very key is down. Caps Lock has no entry.
extern const std::map<int, std::uint64_t> MODIFIER_TO_NS_FLAG;

struct HotkeySplit {
  std::set<int> poller_codes;    // modifier hotkeys with a flag mask
  std::set<int> callback_codes;  // the non-modifier hotkeys
};

// A modifier hotkey with a flag mask goes to the poller, a non-modifier to
// the callback set, Caps Lock to neither.
HotkeySplit classify_modifier_hotkeys(const std::set<int>& hotkey_codes);

// The names of `codes` in key-table order, only those that contain an
// underscore (no aliases, no tab / space / f-keys), as "['ctrl_r', 'alt_r']";
// "[]" when none.
std::string name_list(const std::set<int>& codes);

// The run loop's lines about the split: "Modifier hotkeys via callback: "
// when there are callback codes, then "Modifier hotkeys via poller: " when
// there are poller codes.
std::vector<std::string> split_log_lines(const HotkeySplit& split);

// Starts a task on a new background thread; a detached std::thread when
// empty.
using Spawn = std::function<void(std::function<void()> task)>;

// ---- the tap callback ----

enum class TapAction { pass, press, release, break_lock };

// What the callback does with an event. A key that is not a hotkey ends a
// locked recording on its first key-down (when there is a lock-break
// operation) and is otherwise ignored, so a lone modifier, which sends
// flags-changed events only, never does; a non-modifier hotkey is pressed
// on its first key-down and released on every key-up; the modifier
// hotkeys are the poller's and pass.
TapAction route_tap_event(const tap_event::TapEvent& event, const std::set<int>& hotkey_codes,
                          bool has_break_lock);

// The tap's callback: `route_tap_event`, then the "Hotkey PRESSED (0x..)"
// or "Hotkey RELEASED (0x..)" line and the handler, or a lock break on a
// new thread. A handler that throws is logged at ERROR as "Event callback
// error: ..." with its trace; the next event is handled as usual.
tap_event::TapCallback create_event_callback(std::set<int> hotkey_codes, KeyHandlers handlers,
                                             Spawn spawn = {});

// ---- the modifier poller ----

// Shared with the watchdog, which sets `force_reset` after it reset a
// recording; the poller clears it when it acts on it.
struct PollerState {
  std::atomic<bool> force_reset{false};
};

// The poller's readings. `modifier_flags`: the device-dependent modifier
// flags of the HID system state; `seconds_since_last_key_down`: the age of
// the session's last key-down event; `monotonic`: a monotonic clock in
// seconds (steady_clock when empty). The first two may throw; the cycle
// then logs and keeps its state.
struct PollerReadings {
  std::function<std::uint64_t()> modifier_flags;
  std::function<double()> seconds_since_last_key_down;
  std::function<double()> monotonic;
};

inline constexpr double POLLER_START_DELAY = 0.5;
inline constexpr double POLLER_PERIOD = 0.05;
// The lock-break fallback: a key-down younger than this counts ...
inline constexpr double KEY_DOWN_WINDOW = 0.1;
// ... when more than this has passed since the last lock break.
inline constexpr double LOCK_BREAK_GAP = 0.5;

// The poller thread's state machine: tracking, or waiting for every
// tracked key to be let go after a watchdog reset. Poller thread only.
class ModifierPoller {
 public:
  // Tracks each code of `poller_codes` that has a non-zero flag mask, in
  // ascending keycode order; drops the others. The lock-break fallback
  // runs only when `handlers.break_lock` and `is_locked_fn` are both given.
  ModifierPoller(const std::set<int>& poller_codes, KeyHandlers handlers,
                 std::function<bool()> is_locked_fn, PollerReadings readings,
                 std::shared_ptr<PollerState> state, Spawn spawn = {});

  // The codes tracked, with their masks, in tracking order.
  const std::vector<std::pair<int, std::uint64_t>>& tracked() const { return tracked_; }

  // Every key up, no wait, no lock break yet; logs the start line
  // "Poller loop starting — tracking keycodes: ['0x3d', '0x3e']".
  void begin();

  // One cycle: the watchdog's reset, the wait for release, the edges in
  // tracking order (a key's state is recorded after its handler returns),
  // then the lock-break fallback unless this cycle reported a press. A
  // failure is logged at ERROR as "Poller error: ..." with its trace and
  // leaves the recorded states as they were.
  void cycle();

  bool waiting_for_release() const { return wait_for_release_; }

 private:
  std::vector<std::pair<int, std::uint64_t>> tracked_;
  std::vector<bool> down_;
  bool wait_for_release_ = false;
  double last_lock_break_ = 0.0;
  KeyHandlers handlers_;
  std::function<bool()> is_locked_fn_;
  PollerReadings readings_;
  std::shared_ptr<PollerState> state_;
  Spawn spawn_;
};

// How the poller thread waits: `sleep(seconds)` returns false to end the
// thread (tests only; the product's sleep always returns true).
struct PollerTiming {
  double start_delay = POLLER_START_DELAY;
  double period = POLLER_PERIOD;
  std::function<bool(double seconds)> sleep;
};

// Starts the poller thread (detached: it lives as long as the process),
// which waits the start delay, calls `begin` and then `cycle` after every
// period; logs "Modifier key poller active (20Hz)" and returns the shared
// state at once.
std::shared_ptr<PollerState> start_modifier_poller(const std::set<int>& poller_codes,
                                                   KeyHandlers handlers,
                                                   std::function<bool()> is_locked_fn,
                                                   PollerReadings readings,
                                                   PollerTiming timing = {}, Spawn spawn = {});

}  // namespace sayvel::hotkey_mac
