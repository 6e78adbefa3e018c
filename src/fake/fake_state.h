// The fake back-end's shared state, private to src/fake/.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "fake/fake_backend.h"

namespace sayvel::fake::detail {

// The defaults here are repeated in reset_backend, which has to restore each of them: a field
// added here needs a line there, or its value leaks from one test into the next.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  BackendCalls calls;

  std::function<void()> init_io;
  std::function<void(config::Settings&)> onboarding;
  std::function<void(const std::string&)> alert;
  std::optional<int> session_status;

  bool listener_result = true;
  KeyHandlers handlers;

  TapMode tap_mode = TapMode::ready;
  std::chrono::milliseconds tap_delay{0};
  tap_event::TapCallback tap_callback;
  bool taps_enabled_by_system = true;
  std::uint64_t modifier_flags = 0;
  double seconds_since_key_down = 1000.0;
  std::function<void()> wake;
  permissions_mac::Status permissions;
  bool listen_granted_on_request = false;
  bool microphone_answer = true;

  bool remote_focused = false;
  std::function<delivery::PasteResult(const std::string&, bool)> paste;

  settings_dialogs::DialogOps dialog_ops;
  bool notifications_shown = true;

  std::function<void()> tray_run;
  bool tray_quit = false;
  bool starts_at_login = false;
};

// Takes no lock itself: callers hold `mutex` while they read or write the fields, and copy a hook
// out before running it.
State& state();

}  // namespace sayvel::fake::detail
