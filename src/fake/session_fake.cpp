// Session entries of the fake back-end, and its record.
#include "fake/fake_state.h"
#include "platform/session.h"

namespace sayvel::fake {

namespace detail {
// Built on first use, which C++ makes thread-safe, so it is ready even for a call made during
// static initialisation. All of the fake's files share this one instance.
State& state() {
  static State s;
  return s;
}
}  // namespace detail

using detail::state;

// The copy is finished before the lock is released, so the caller gets a consistent snapshot that
// later calls do not change.
BackendCalls backend_calls() {
  std::lock_guard lock(state().mutex);
  return state().calls;
}

// Resets field by field because the mutex and the condition variable cannot be assigned, and the
// mutex is held here. Handlers and callbacks go too, so a test has to start the listener or create
// the tap again before delivering events.
void reset_backend() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls = {};
  s.init_io = nullptr;
  s.onboarding = nullptr;
  s.alert = nullptr;
  s.session_status.reset();
  s.listener_result = true;
  s.handlers = {};
  s.tap_mode = TapMode::ready;
  s.tap_delay = std::chrono::milliseconds(0);
  s.tap_callback = nullptr;
  s.taps_enabled_by_system = true;
  s.modifier_flags = 0;
  s.seconds_since_key_down = 1000.0;
  s.wake = nullptr;
  s.permissions = {};
  s.listen_granted_on_request = false;
  s.microphone_answer = true;
  s.remote_focused = false;
  s.paste = nullptr;
  s.dialog_ops = {};
  s.notifications_shown = true;
  s.tray_run = nullptr;
  s.tray_quit = false;
  s.starts_at_login = false;
}

void on_init_io(std::function<void()> action) {
  std::lock_guard lock(state().mutex);
  state().init_io = std::move(action);
}

void on_show_onboarding(std::function<void(config::Settings&)> action) {
  std::lock_guard lock(state().mutex);
  state().onboarding = std::move(action);
}

void on_show_alert(std::function<void(const std::string&)> action) {
  std::lock_guard lock(state().mutex);
  state().alert = std::move(action);
}

void set_session_status(std::optional<int> status) {
  std::lock_guard lock(state().mutex);
  state().session_status = status;
}

}  // namespace sayvel::fake

namespace sayvel::platform {

using fake::detail::state;

// The call is counted before the hook runs, so a hook that throws or blocks is still on record.
// The hook runs on a copy, outside the lock.
void init_io() {
  std::function<void()> action;
  {
    std::lock_guard lock(state().mutex);
    ++state().calls.io_inits;
    action = state().init_io;
  }
  if (action) action();
}

std::optional<int> start_session() {
  std::lock_guard lock(state().mutex);
  return state().session_status;
}

void check_permissions() {
  std::lock_guard lock(state().mutex);
  ++state().calls.permission_checks;
}

void show_alert(const std::string& message) {
  std::function<void(const std::string&)> action;
  {
    std::lock_guard lock(state().mutex);
    // Recorded before the hook is called, so a hook that reads backend_calls finds its own message
    // there.
    state().calls.alerts.push_back(message);
    action = state().alert;
  }
  if (action) action(message);
}

void show_onboarding(config::Settings& config) {
  std::function<void(config::Settings&)> action;
  {
    std::lock_guard lock(state().mutex);
    ++state().calls.onboarding_shown;
    action = state().onboarding;
  }
  // The hook gets the caller's own settings object, so its edits are what the caller sees
  // afterwards. Without a hook the settings stay as they were.
  if (action) action(config);
}

void relaunch(const std::vector<std::string>& command, const std::string& working_dir) {
  std::lock_guard lock(state().mutex);
  // Both lists grow under one lock, so entry i of relaunches belongs to entry i of relaunch_dirs.
  state().calls.relaunches.push_back(command);
  state().calls.relaunch_dirs.push_back(working_dir);
}

bool starts_at_login() {
  std::lock_guard lock(state().mutex);
  return state().starts_at_login;
}

void set_starts_at_login(bool on) {
  std::lock_guard lock(state().mutex);
  state().starts_at_login = on;
}

// Returns at once: relaunch only records its command, so there is no process to wait for.
void wait_for_relaunch() {}

}  // namespace sayvel::platform
