// Event-tap entries of the fake back-end: the tap is a record whose
// callback the test calls, with the system's refusals and delays on
// request; the poller's readings and the wake notification are the test's.
#include <thread>

#include "fake/fake_state.h"
#include "platform/event_tap.h"

namespace sayvel::event_tap {
// `enabled` is this tap's own switch. tap_is_enabled also needs the shared taps_enabled_by_system,
// so a test can turn a tap off without touching the tap itself.
struct Tap {
  tap_event::TapCallback callback;
  bool enabled = false;
};
struct RunLoop {};
}  // namespace sayvel::event_tap

namespace sayvel::fake {

using detail::state;

void set_tap_mode(TapMode mode, std::chrono::milliseconds tap_delay) {
  std::lock_guard lock(state().mutex);
  state().tap_mode = mode;
  state().tap_delay = tap_delay;
}

tap_event::TapCallback tap_callback() {
  std::lock_guard lock(state().mutex);
  return state().tap_callback;
}

void set_taps_enabled_by_system(bool enabled) {
  std::lock_guard lock(state().mutex);
  state().taps_enabled_by_system = enabled;
}

void set_modifier_flags(std::uint64_t flags) {
  std::lock_guard lock(state().mutex);
  state().modifier_flags = flags;
}

void set_seconds_since_key_down(double seconds) {
  std::lock_guard lock(state().mutex);
  state().seconds_since_key_down = seconds;
}

void fire_wake() {
  std::function<void()> wake;
  {
    // The handler is copied under the lock and called after it is released: the mutex is not
    // recursive, so a handler that calls back into the fake would otherwise deadlock.
    std::lock_guard lock(state().mutex);
    wake = state().wake;
  }
  if (wake) wake();
}

void set_permission_status(const permissions_mac::Status& status) {
  std::lock_guard lock(state().mutex);
  state().permissions = status;
}

void set_listen_granted_on_request(bool granted) {
  std::lock_guard lock(state().mutex);
  state().listen_granted_on_request = granted;
}

void set_microphone_answer(bool granted) {
  std::lock_guard lock(state().mutex);
  state().microphone_answer = granted;
}

}  // namespace sayvel::fake

namespace sayvel::event_tap {

using fake::detail::state;

// Mode and delay are read once at the start, so a change made during a slow creation affects only
// later calls. The sleep runs without the lock, which leaves the rest of the fake usable
// meanwhile.
TapRef create_event_tap(tap_event::TapCallback callback) {
  fake::TapMode mode;
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(state().mutex);
    mode = state().tap_mode;
    delay = state().tap_delay;
  }
  if (mode == fake::TapMode::slow) std::this_thread::sleep_for(delay);
  std::lock_guard lock(state().mutex);
  // Counted before the refusal, so refused attempts are in taps_created too. A refusal leaves the
  // callback of an earlier tap in place.
  ++state().calls.taps_created;
  if (mode == fake::TapMode::refused) return nullptr;
  // This copy has to come before the move below, which empties `callback`.
  state().tap_callback = callback;
  auto tap = std::make_shared<Tap>();
  tap->callback = std::move(callback);
  return tap;
}

// Each thread has its own loop object: repeated calls on one thread give the same pointer, which
// is valid until that thread ends.
RunLoopRef current_run_loop() {
  thread_local RunLoop loop;
  return &loop;
}

void add_tap_to_run_loop(const TapRef&, RunLoopRef) {
  std::lock_guard lock(state().mutex);
  ++state().calls.taps_attached;
}

void enable_tap(const TapRef& tap, bool enable) {
  std::lock_guard lock(state().mutex);
  ++state().calls.tap_enables;
  if (tap) tap->enabled = enable;
  // Enabling a tap also undoes set_taps_enabled_by_system(false), as a successful re-enable would.
  // Disabling one leaves the shared flag alone.
  if (enable) state().taps_enabled_by_system = true;
}

bool tap_is_enabled(const TapRef& tap) {
  std::lock_guard lock(state().mutex);
  return tap && tap->enabled && state().taps_enabled_by_system;
}

// Never returns, so a thread that enters it cannot be joined.
void run_current_run_loop() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::uint64_t modifier_flags() {
  std::lock_guard lock(state().mutex);
  return state().modifier_flags;
}

double seconds_since_last_key_down() {
  std::lock_guard lock(state().mutex);
  return state().seconds_since_key_down;
}

void register_wake_handler(std::function<void()> on_wake) {
  std::lock_guard lock(state().mutex);
  ++state().calls.wake_handlers;
  state().wake = std::move(on_wake);
}

permissions_mac::Status permission_status() {
  std::lock_guard lock(state().mutex);
  return state().permissions;
}

bool request_listen_access() {
  std::lock_guard lock(state().mutex);
  ++state().calls.listen_requests;
  // The grant is stored in the permissions, so later permission_status calls report it too. Access
  // that was already granted gives true whatever this setting is.
  if (state().listen_granted_on_request) state().permissions.input_monitoring = true;
  return state().permissions.input_monitoring;
}

// Answers on the calling thread before returning, with the lock released so that on_answer may use
// the fake.
void request_microphone_access(std::function<void(bool granted)> on_answer) {
  bool answer;
  {
    std::lock_guard lock(state().mutex);
    ++state().calls.microphone_requests;
    answer = state().microphone_answer;
  }
  on_answer(answer);
}

}  // namespace sayvel::event_tap
