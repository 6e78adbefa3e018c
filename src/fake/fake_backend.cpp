/*
 * Stands in for the platform's session calls by recording them and handing control to the test.
 * show_alert, show_onboarding and run each note the call under g_mutex, copy the hook set for it,
 * and call the copy once the lock is released. With no hook set, they only record.
 */
#include "fake/fake_backend.h"

#include <mutex>

#include "platform/backend.h"

namespace sayvel::fake {

namespace {
std::mutex g_mutex;
BackendCalls g_calls;
std::function<void(config::Settings&)> g_onboarding;
std::function<void(config::Settings&, const std::set<int>&, const std::set<int>&)> g_run;
std::function<void(const std::string&)> g_alert;
}  // namespace

BackendCalls backend_calls() {
  std::lock_guard lock(g_mutex);
  // Copied under the lock, so the caller's snapshot does not change with later calls.
  return g_calls;
}

void reset_backend() {
  std::lock_guard lock(g_mutex);
  g_calls = {};
  g_onboarding = nullptr;
  g_run = nullptr;
  g_alert = nullptr;
}

void on_show_onboarding(std::function<void(config::Settings&)> action) {
  std::lock_guard lock(g_mutex);
  g_onboarding = std::move(action);
}

void on_run(
    std::function<void(config::Settings&, const std::set<int>&, const std::set<int>&)> action) {
  std::lock_guard lock(g_mutex);
  g_run = std::move(action);
}

void on_show_alert(std::function<void(const std::string&)> action) {
  std::lock_guard lock(g_mutex);
  g_alert = std::move(action);
}

}  // namespace sayvel::fake

namespace sayvel::platform {

std::optional<int> start_session() {
  // No hook or setting feeds this result; the caller always gets an empty status.
  return std::nullopt;
}

void show_alert(const std::string& message) {
  std::function<void(const std::string&)> action;
  {
    std::lock_guard lock(fake::g_mutex);
    fake::g_calls.alerts.push_back(message);
    // Copying lets the hook call backend_calls() or replace itself without deadlocking on g_mutex.
    action = fake::g_alert;
  }
  if (action) action(message);
}

void show_onboarding(config::Settings& config) {
  std::function<void(config::Settings&)> action;
  {
    std::lock_guard lock(fake::g_mutex);
    ++fake::g_calls.onboarding_shown;
    action = fake::g_onboarding;
  }
  if (action) action(config);
}

void run(config::Settings& config, const std::set<int>& hotkeys, const std::set<int>& locks) {
  std::function<void(config::Settings&, const std::set<int>&, const std::set<int>&)> action;
  {
    std::lock_guard lock(fake::g_mutex);
    ++fake::g_calls.runs;
    action = fake::g_run;
  }
  // config is passed by reference, so the hook's changes reach the caller.
  if (action) action(config, hotkeys, locks);
}

}  // namespace sayvel::platform
