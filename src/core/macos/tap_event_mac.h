// The events of the macOS event tap as the core sees them: the three event
// types of Quartz Event Services that the tap listens to, their mask, one
// event's fields and the callback that receives them. The core's tap
// callback (hotkey_mac) decides on them; the event-tap seam
// (platform/event_tap.h) creates taps that deliver them.
#pragma once

#include <cstdint>
#include <functional>

namespace sayvel::tap_event {

// The event types, and the mask of those three types (one bit at each
// type's number).
inline constexpr int EVENT_KEY_DOWN = 10;
inline constexpr int EVENT_KEY_UP = 11;
inline constexpr int EVENT_FLAGS_CHANGED = 12;
inline constexpr std::uint64_t TAP_EVENT_MASK =
    (1ull << EVENT_KEY_DOWN) | (1ull << EVENT_KEY_UP) | (1ull << EVENT_FLAGS_CHANGED);

// The notices that the system has disabled the tap, delivered to the same
// callback whatever the mask (the types 0xFFFFFFFE and 0xFFFFFFFF, as an
// int): the callback took too long, or the user's secure input turned it
// off. They carry no key.
inline constexpr int EVENT_TAP_DISABLED_BY_TIMEOUT = -2;
inline constexpr int EVENT_TAP_DISABLED_BY_USER_INPUT = -1;
inline constexpr bool is_disabled_notice(int type) {
  return type == EVENT_TAP_DISABLED_BY_TIMEOUT || type == EVENT_TAP_DISABLED_BY_USER_INPUT;
}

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

}  // namespace sayvel::tap_event
