/*
 * Turns keyboard events and modifier-flag readings into hotkey press, release and lock-break
 * calls, along two paths. classify_modifier_hotkeys divides the hotkey codes between them. On the
 * event path, route_tap_event picks an action and the callback from create_event_callback carries
 * it out. On the polling path, start_modifier_poller starts a thread that calls begin once and
 * then cycle repeatedly; cycle compares the current flags with the key states it recorded before.
 * Both paths hand lock breaks to start_lock_break, and the PollerState that start_modifier_poller
 * returns lets another thread request a reset, which cycle picks up.
 */
#include "core/macos/hotkey_mac.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "core/base/log.h"
#include "core/base/platform_kind.h"
#include "core/settings/config.h"

namespace sayvel::hotkey_mac {

using tap_event::EVENT_KEY_DOWN;
using tap_event::EVENT_KEY_UP;
using tap_event::TapEvent;

namespace {

const log::Logger& logger() {
  return log::get("sayvel.hotkey_mac");
}

void spawn_task(const Spawn& spawn, std::function<void()> task) {
  if (spawn) {
    spawn(std::move(task));
  } else {
    std::thread(std::move(task)).detach();
  }
}

// Each lock break runs once on a thread of its own; nothing escapes it.
void start_lock_break(const Spawn& spawn, const std::function<bool()>& break_lock) {
  // The task holds its own copy of break_lock, because it can still be running after the caller's
  // handlers are gone.
  spawn_task(spawn, [break_lock] {
    try {
      break_lock();
    } catch (...) {
      // An exception leaving a detached thread's function would end the whole process, so it is
      // logged here.
      logger().error_with_trace("Lock break failed: " + log::describe(std::current_exception()));
    }
  });
}

// "0x3d": lower case, no leading zeros (the poller's start line only).
std::string lower_hex(int code) {
  // Room for "0x", the eight digits of a 32-bit value and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(code));
  return text;
}

// The clock's starting point is arbitrary, so only differences between two results mean anything.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Each mask is a separate bit, so keys held together stay distinct: both Control keys give 0x2001,
// and letting go of the left one leaves 0x2000.
const std::map<int, std::uint64_t> MODIFIER_TO_NS_FLAG = {
    {59, 0x0001},  // left Control, NX_DEVICELCTLKEYMASK
    {62, 0x2000},  // right Control, NX_DEVICERCTLKEYMASK
    {56, 0x0002},  // left Shift, NX_DEVICELSHIFTKEYMASK
    {60, 0x0004},  // right Shift, NX_DEVICERSHIFTKEYMASK
    {58, 0x0020},  // left Option, NX_DEVICELALTKEYMASK
    {61, 0x0040},  // right Option, NX_DEVICERALTKEYMASK
    {55, 0x0008},  // left Command, NX_DEVICELCMDKEYMASK
    {54, 0x0010},  // right Command, NX_DEVICERCMDKEYMASK
};

HotkeySplit classify_modifier_hotkeys(const std::set<int>& hotkey_codes) {
  const auto& modifiers = config::modifier_keycodes(Platform::macos);
  HotkeySplit split;
  for (int code : hotkey_codes) {
    if (!modifiers.count(code)) {
      // A modifier without a mask falls through both branches and lands in neither set.
      split.callback_codes.insert(code);
    } else if (MODIFIER_TO_NS_FLAG.count(code)) {
      split.poller_codes.insert(code);
    }
  }
  return split;
}

std::string name_list(const std::set<int>& codes) {
  std::string out = "[";
  for (const auto& [name, code] : config::keycode_table(Platform::macos)) {
    if (!codes.count(code) || name.find('_') == std::string::npos) continue;
    // A size of 1 means only the opening bracket is there, so the first name gets no comma.
    if (out.size() > 1) out += ", ";
    out += "'" + name + "'";
  }
  return out + "]";
}

std::vector<std::string> split_log_lines(const HotkeySplit& split) {
  std::vector<std::string> lines;
  if (!split.callback_codes.empty())
    lines.push_back("Modifier hotkeys via callback: " + name_list(split.callback_codes));
  if (!split.poller_codes.empty())
    lines.push_back("Modifier hotkeys via poller: " + name_list(split.poller_codes));
  return lines;
}

TapAction route_tap_event(const TapEvent& event, const std::set<int>& hotkey_codes,
                          bool has_break_lock) {
  if (!hotkey_codes.count(event.keycode)) {
    // Auto-repeat is excluded so that holding a key down asks for one lock break, not a stream of
    // them.
    if (has_break_lock && event.type == EVENT_KEY_DOWN && !event.autorepeat)
      return TapAction::break_lock;
    return TapAction::pass;
  }
  // This test must come before the press and release tests, or a modifier hotkey could be reported
  // here as well as by the poller.
  if (config::modifier_keycodes(Platform::macos).count(event.keycode)) return TapAction::pass;
  if (event.type == EVENT_KEY_DOWN) return event.autorepeat ? TapAction::pass : TapAction::press;
  if (event.type == EVENT_KEY_UP) return TapAction::release;
  return TapAction::pass;
}

tap_event::TapCallback create_event_callback(std::set<int> hotkey_codes, KeyHandlers handlers,
                                             Spawn spawn) {
  return [hotkey_codes = std::move(hotkey_codes), handlers = std::move(handlers),
          spawn = std::move(spawn)](const TapEvent& event) {
    try {
      // An empty break_lock makes the router return pass, so the break_lock case runs only with a
      // callable one. on_press and on_release are not tested: an empty one throws when called and
      // ends in the catch below.
      switch (route_tap_event(event, hotkey_codes, static_cast<bool>(handlers.break_lock))) {
        case TapAction::press:
          logger().info("Hotkey PRESSED (" + config::hex_keycode(event.keycode) + ")");
          handlers.on_press(event.keycode);
          break;
        case TapAction::release:
          logger().info("Hotkey RELEASED (" + config::hex_keycode(event.keycode) + ")");
          handlers.on_release(event.keycode);
          break;
        case TapAction::break_lock:
          start_lock_break(spawn, handlers.break_lock);
          break;
        case TapAction::pass:
          break;
      }
    } catch (...) {
      logger().error_with_trace("Event callback error: " + log::describe(std::current_exception()));
    }
  };
}

ModifierPoller::ModifierPoller(const std::set<int>& poller_codes, KeyHandlers handlers,
                               std::function<bool()> is_locked_fn, PollerReadings readings,
                               std::shared_ptr<PollerState> state, Spawn spawn)
    : handlers_(std::move(handlers)),
      is_locked_fn_(std::move(is_locked_fn)),
      readings_(std::move(readings)),
      state_(std::move(state)),
      spawn_(std::move(spawn)) {
  // The set iterates in ascending order, which fixes the tracking order. down_ runs parallel to
  // tracked_, so index i must mean the same key in both.
  for (int code : poller_codes) {
    auto it = MODIFIER_TO_NS_FLAG.find(code);
    if (it != MODIFIER_TO_NS_FLAG.end() && it->second != 0) tracked_.emplace_back(code, it->second);
  }
  down_.assign(tracked_.size(), false);
  if (!readings_.monotonic) readings_.monotonic = steady_seconds;
}

void ModifierPoller::begin() {
  down_.assign(tracked_.size(), false);
  wait_for_release_ = false;
  last_lock_break_ = 0.0;
  std::string list = "[";
  for (const auto& [code, mask] : tracked_) {
    if (list.size() > 1) list += ", ";
    list += "'" + lower_hex(code) + "'";
  }
  logger().info("Poller loop starting \u2014 tracking keycodes: " + list + "]");
}

void ModifierPoller::cycle() {
  try {
    // exchange reads and clears the flag in one atomic step, so a request arriving just afterwards
    // stays set for the next cycle. Clearing down_ drops the pending releases, and the wait keeps
    // a key that is still held from looking like a new press.
    if (state_->force_reset.exchange(false)) {
      down_.assign(tracked_.size(), false);
      wait_for_release_ = true;
      logger().info("Modifier poller state reset by watchdog \u2014 waiting for key release");
      return;
    }
    std::uint64_t flags = readings_.modifier_flags();

    if (wait_for_release_) {
      // One tracked key still down prolongs the wait for all of them, and no edge is reported
      // meanwhile.
      for (const auto& [code, mask] : tracked_)
        if (flags & mask) return;
      wait_for_release_ = false;
      logger().info("Key released \u2014 poller ready");
      return;
    }

    bool pressed_this_cycle = false;
    // Only changes are reported. For code 61 with mask 0x0040, readings of 0, 0x0040, 0x0040 and 0
    // give nothing, a press, nothing and a release.
    for (std::size_t i = 0; i < tracked_.size(); ++i) {
      const auto [code, mask] = tracked_[i];
      bool down = (flags & mask) != 0;
      if (down && !down_[i]) {
        logger().info("Hotkey PRESSED (poller, " + config::hex_keycode(code) + ")");
        handlers_.on_press(code);
        pressed_this_cycle = true;
      } else if (!down && down_[i]) {
        logger().info("Hotkey RELEASED (poller, " + config::hex_keycode(code) + ")");
        handlers_.on_release(code);
      }
      // Recorded after the handler, so if on_press throws, the key still counts as up and the next
      // cycle reports the press again while it is held.
      down_[i] = down;
    }

    // is_locked_fn_ comes last, so it is not called in a cycle that reported a press; that press
    // cannot also break the lock in the same cycle.
    if (handlers_.break_lock && is_locked_fn_ && !pressed_this_cycle && is_locked_fn_()) {
      double age = readings_.seconds_since_last_key_down();
      double now = readings_.monotonic();
      // One key-down can look recent in several cycles, and the gap reduces these to one lock
      // break. With a key-down at 10.00, a cycle at 10.03 fires; the one at 10.08 still sees an
      // age of 0.08, but only 0.05 has passed since the break.
      if (age < KEY_DOWN_WINDOW && now - last_lock_break_ > LOCK_BREAK_GAP) {
        last_lock_break_ = now;
        logger().info("Lock break detected via poller (keyDown fallback)");
        start_lock_break(spawn_, handlers_.break_lock);
      }
    }
  } catch (...) {
    logger().error_with_trace("Poller error: " + log::describe(std::current_exception()));
  }
}

std::shared_ptr<PollerState> start_modifier_poller(const std::set<int>& poller_codes,
                                                   KeyHandlers handlers,
                                                   std::function<bool()> is_locked_fn,
                                                   PollerReadings readings, PollerTiming timing,
                                                   Spawn spawn) {
  // The poller and the caller share ownership of this state, so it stays valid whichever lets go
  // first.
  auto state = std::make_shared<PollerState>();
  auto poller =
      std::make_shared<ModifierPoller>(poller_codes, std::move(handlers), std::move(is_locked_fn),
                                       std::move(readings), state, std::move(spawn));
  if (!timing.sleep) {
    timing.sleep = [](double seconds) {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      return true;
    };
  }
  // The wait opens every cycle: the period is the wait plus the cycle's own
  // time, not a fixed rate.
  std::thread([poller, timing = std::move(timing)] {
    // A false result here ends the thread before begin has run. begin leaves force_reset alone, so
    // a reset requested during the delay is acted on in the first cycle.
    if (!timing.sleep(timing.start_delay)) return;
    poller->begin();
    while (timing.sleep(timing.period)) poller->cycle();
  }).detach();
  logger().info("Modifier key poller active (20Hz)");
  return state;
}

}  // namespace sayvel::hotkey_mac
