// The fake platform back-end, for tests only: records what start-up asked
// of it and lets a test decide what the wizard and the run loop do.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"

namespace sayvel::fake {

struct BackendCalls {
  std::vector<std::string> alerts;
  int onboarding_shown = 0;
  int runs = 0;
};

// A copy of what was recorded so far.
BackendCalls backend_calls();
void reset_backend();

// What the wizard and the run loop do when called (nothing by default).
void on_show_onboarding(std::function<void(config::Settings&)> action);
void on_run(
    std::function<void(config::Settings&, const std::set<int>&, const std::set<int>&)> action);
// Also called with each alert's message, on the alert's own thread.
void on_show_alert(std::function<void(const std::string&)> action);

}  // namespace sayvel::fake
