#include "core/linux/key_routing_x11.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/log.h"

namespace sayvel::key_routing {
namespace {

struct Expected {
  KeyEvent event;
  Clock::time_point deadline;
  std::uint64_t id;
};

struct State {
  std::set<int> hotkeys;
  std::set<int> altgr;
  KeyHandlers handlers;
  // Every key now held, each with whether its release is to be reported
  // (false for keys that are not hotkeys and for hotkeys forgotten by a
  // reset).
  std::map<int, bool> held;
  std::vector<Expected> expected;
  // Whether an announced event was forgotten unseen, by id range.
  std::vector<std::uint64_t> forgotten;
  Source source = Source::all_keys;
};

std::mutex g_mutex;
// Signalled whenever an announced event arrives or is forgotten.
std::condition_variable g_expected_changed;
State g_state;
// Announcement ids, never reused (start() keeps counting).
std::uint64_t g_next_id = 1;

const log::Logger& logger() {
  return log::get("sayvel.key_routing");
}

std::string hex(int keycode) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(keycode));
  return text;
}

// Consumes a matching announcement; drops the stale ones on the way.
// Forgets the announcements whose window has passed; true when any went.
bool drop_stale(State& s, Clock::time_point now) {
  bool dropped = false;
  std::erase_if(s.expected, [&](const Expected& e) {
    if (e.deadline >= now) return false;
    s.forgotten.push_back(e.id);
    dropped = true;
    return true;
  });
  // Only the most recent forgotten ids can still be waited for.
  if (s.forgotten.size() > 256) s.forgotten.erase(s.forgotten.begin(), s.forgotten.end() - 256);
  return dropped;
}

// Consumes a matching announcement; drops the stale ones on the way.
bool take_expected(State& s, int keycode, bool down, Clock::time_point now) {
  bool changed = drop_stale(s, now);
  bool taken = false;
  for (auto it = s.expected.begin(); it != s.expected.end(); ++it) {
    if (it->event.keycode == keycode && it->event.down == down) {
      s.expected.erase(it);
      taken = changed = true;
      break;
    }
  }
  if (changed) g_expected_changed.notify_all();
  return taken;
}

bool pending(const State& s, const Ticket& t) {
  for (const auto& e : s.expected)
    if (e.id >= t.first && e.id < t.last) return true;
  return false;
}

bool any_forgotten(const State& s, const Ticket& t) {
  for (auto id : s.forgotten)
    if (id >= t.first && id < t.last) return true;
  return false;
}

}  // namespace

void start(std::set<int> hotkey_codes, KeyHandlers handlers, std::set<int> altgr_codes,
           Source source) {
  std::lock_guard lock(g_mutex);
  g_state = State{
      std::move(hotkey_codes), std::move(altgr_codes), std::move(handlers), {}, {}, {}, source};
  g_expected_changed.notify_all();
}

Route decide(int keycode, bool down, Clock::time_point now, int* cancelled) {
  std::lock_guard lock(g_mutex);
  State& s = g_state;
  if (take_expected(s, keycode, down, now)) return Route::ignored;
  bool hotkey = s.hotkeys.count(keycode) > 0;
  if (down) {
    if (!s.held.emplace(keycode, hotkey).second) return Route::ignored;  // a repeat
    if (hotkey) return Route::press;
    // A key typed with an AltGr hotkey held: a character. Its release is
    // then no end of a dictation.
    for (auto& [code, report] : s.held) {
      if (!report || !s.altgr.count(code)) continue;
      report = false;
      if (cancelled) *cancelled = code;
      return Route::cancel;
    }
    // Every other key ends a locked recording, a lone modifier included,
    // as on Windows.
    return Route::lock_break;
  }
  auto it = s.held.find(keycode);
  if (it == s.held.end()) return Route::ignored;
  bool report = it->second;
  s.held.erase(it);
  return report ? Route::release : Route::ignored;
}

void on_key_event(int keycode, bool down) {
  int cancelled = 0;
  Route route = decide(keycode, down, Clock::now(), &cancelled);
  if (route == Route::ignored) return;
  KeyHandlers handlers;
  {
    std::lock_guard lock(g_mutex);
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
          std::thread([fn = handlers.break_lock] {
            try {
              fn();
            } catch (const std::exception& e) {
              logger().error_with_trace(std::string("Lock break error: ") + e.what());
            }
          }).detach();
        }
        break;
      case Route::cancel:
        logger().info("AltGr chord (" + hex(cancelled) + ") \u2014 the recording is cancelled");
        if (handlers.cancel) handlers.cancel(cancelled);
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
  for (auto& [code, report] : g_state.held) report = false;
}

Ticket expect_synthetic(const std::vector<KeyEvent>& events, Clock::time_point now) {
  std::lock_guard lock(g_mutex);
  Ticket ticket{g_next_id, g_next_id};
  if (g_state.source == Source::hotkeys_only) return ticket;
  for (const auto& e : events)
    g_state.expected.push_back({e, now + SYNTHETIC_WINDOW, ticket.last++});
  g_next_id = ticket.last;
  return ticket;
}

bool wait_synthetic(const Ticket& ticket, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  std::unique_lock lock(g_mutex);
  for (;;) {
    drop_stale(g_state, Clock::now());
    if (!pending(g_state, ticket)) return !any_forgotten(g_state, ticket);
    // Woken by each arrival; the stale check needs a wake-up of its own.
    auto next = std::min(end, Clock::now() + std::chrono::milliseconds(50));
    if (Clock::now() >= end) return false;
    g_expected_changed.wait_until(lock, next);
  }
}

std::vector<int> held_keys() {
  std::lock_guard lock(g_mutex);
  std::vector<int> out;
  if (g_state.source == Source::hotkeys_only) return out;
  for (const auto& [code, report] : g_state.held) out.push_back(code);
  return out;
}

bool is_held(int keycode) {
  std::lock_guard lock(g_mutex);
  return g_state.source == Source::all_keys && g_state.held.count(keycode) > 0;
}

}  // namespace sayvel::key_routing
