/*
 * Judges whether silent hooks mean a removed hook, and waits out a briefly null foreground window.
 * The answer of input_out_of_sight goes into HookHealth::check, which counts input made out of
 * sight as seen before it compares ticks. Only HookHealth keeps state between calls.
 */
#include "core/windows/key_state_win.h"

#include "core/windows/hotkey_win.h"

namespace sayvel::key_state_win {

namespace {

// Whether tick `a` is later than tick `b` on the wrapping clock.
bool later(std::uint32_t a, std::uint32_t b) {
  // The unsigned difference wraps, so the order survives the clock's rollover: a = 5, b =
  // 0xFFFFFFFB gives 10, so a is later.
  return static_cast<std::int32_t>(a - b) > 0;
}

}  // namespace

bool input_out_of_sight(bool input_desktop_ours, std::optional<std::uint32_t> foreground_level,
                        std::optional<std::uint32_t> our_level) {
  if (!input_desktop_ours) return true;
  if (!our_level) return false;
  return !foreground_level || *foreground_level > *our_level;
}

HealthVerdict HookHealth::check(std::uint32_t now, std::uint32_t last_input, std::uint32_t last_key,
                                std::uint32_t last_mouse, bool out_of_sight) {
  if (out_of_sight) {
    unseen_until_ = last_input;
    return {};
  }
  std::uint32_t seen = last_mouse;
  if (unseen_until_ && later(*unseen_until_, seen)) seen = *unseen_until_;
  if (!hotkey_win::hook_removed(last_input, last_key, seen)) return {};
  HealthVerdict verdict{true, !last_warning_ || now - *last_warning_ >= WARNING_INTERVAL_MS};
  if (verdict.warn) last_warning_ = now;
  return verdict;
}

std::uintptr_t settled_foreground(const std::function<std::uintptr_t()>& ask,
                                  const std::function<void(std::chrono::milliseconds)>& pause) {
  std::uintptr_t window = ask();
  // With 100 ms and steps of 10 ms: at most ten pauses and eleven asks, and no pause when the
  // first ask finds a window.
  for (auto waited = std::chrono::milliseconds(0); !window && waited < FOREGROUND_SETTLE;
       waited += FOREGROUND_STEP) {
    pause(FOREGROUND_STEP);
    window = ask();
  }
  return window;
}

}  // namespace sayvel::key_state_win
