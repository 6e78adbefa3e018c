/*
 * Sorts raw key events into hotkey presses, hotkey releases, lock breaks and events to ignore,
 * then runs the matching handler. decide keeps the shared record of held keys under one mutex,
 * while on_key_event calls the handlers with that mutex free. Key events announced through
 * expect_synthetic are swallowed once each and leave the held keys untouched.
 */
#include "core/key_routing_x11.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/log.h"

namespace sayvel::key_routing {
namespace {

struct Expected {
  KeyEvent event;
  Clock::time_point deadline;
};

struct State {
  std::set<int> hotkeys;
  // Keys that may go down without breaking the lock.
  std::set<int> modifiers;
  Handlers handlers;
  // Every key now held, each with whether its release is to be reported
  // (false for keys that are not hotkeys and for hotkeys forgotten by a
  // reset).
  std::map<int, bool> held;
  std::vector<Expected> expected;
};

std::mutex g_mutex;
State g_state;

const log::Logger& logger() {
  return log::get("sayvel.key_routing");
}

std::string hex(int keycode) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(keycode));
  return text;
}

// Consumes a matching announcement; drops the stale ones on the way.
bool take_expected(State& s, int keycode, bool down, Clock::time_point now) {
  std::erase_if(s.expected, [&](const Expected& e) { return e.deadline < now; });
  for (auto it = s.expected.begin(); it != s.expected.end(); ++it) {
    if (it->event.keycode == keycode && it->event.down == down) {
      // One announcement covers one event, so a key sent twice must be announced twice.
      s.expected.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

void start(std::set<int> hotkey_codes, std::set<int> modifier_codes, Handlers handlers) {
  std::lock_guard lock(g_mutex);
  // Held keys and announcements are forgotten too, so the release of a key that was down at this
  // moment is ignored.
  g_state = State{std::move(hotkey_codes), std::move(modifier_codes), std::move(handlers), {}, {}};
}

Route decide(int keycode, bool down, Clock::time_point now) {
  std::lock_guard lock(g_mutex);
  State& s = g_state;
  if (take_expected(s, keycode, down, now)) return Route::ignored;
  bool hotkey = s.hotkeys.count(keycode) > 0;
  if (down) {
    // emplace fails when the key is already held, which is how auto-repeat is told from a new
    // press.
    if (!s.held.emplace(keycode, hotkey).second) return Route::ignored;  // a repeat
    if (hotkey) return Route::press;
    if (s.modifiers.count(keycode)) return Route::ignored;
    return Route::lock_break;
  }
  auto it = s.held.find(keycode);
  if (it == s.held.end()) return Route::ignored;
  bool report = it->second;
  s.held.erase(it);
  return report ? Route::release : Route::ignored;
}

void on_key_event(int keycode, bool down) {
  Route route = decide(keycode, down);
  if (route == Route::ignored) return;
  Handlers handlers;
  {
    std::lock_guard lock(g_mutex);
    // Copied so that a handler can call clear_hotkey_state or expect_synthetic, which take the
    // same non-recursive mutex, without deadlock.
    handlers = g_state.handlers;
  }
  try {
    switch (route) {
      case Route::press:
        logger().info("Hotkey PRESSED (" + hex(keycode) + ")");
        if (handlers.on_press) handlers.on_press(keycode);
        break;
      case Route::release:
        logger().info("Hotkey RELEASED (" + hex(keycode) + ")");
        if (handlers.on_release) handlers.on_release(keycode);
        break;
      case Route::lock_break:
        if (handlers.break_lock) {
          // Runs on its own thread so that a slow lock break does not hold up key events. The
          // outer catch cannot see exceptions from that thread, so it has its own.
          std::thread([fn = handlers.break_lock] {
            try {
              fn();
            } catch (const std::exception& e) {
              logger().error_with_trace(std::string("Lock break error: ") + e.what());
            }
          }).detach();
        }
        break;
      case Route::ignored:
        break;
    }
  } catch (const std::exception& e) {
    logger().error_with_trace(std::string("Event callback error: ") + e.what());
  }
}

void clear_hotkey_state() {
  std::lock_guard lock(g_mutex);
  // The keys stay listed as held, so auto-repeat does not start a new press; the key must go up,
  // unreported, and down again.
  for (auto& [code, report] : g_state.held) report = false;
}

void expect_synthetic(const std::vector<KeyEvent>& events, Clock::time_point now) {
  std::lock_guard lock(g_mutex);
  // Announce before sending, or the events may arrive first and count as the user's own.
  for (const auto& e : events) g_state.expected.push_back({e, now + SYNTHETIC_WINDOW});
}

}  // namespace sayvel::key_routing
