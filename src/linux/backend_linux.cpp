// Linux back-end, first stage: the run loop announces that it listens and
// waits for SIGTERM; alerts go to standard error.
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "core/console.h"
#include "core/log.h"
#include "linux/display_x11.h"
#include "platform/backend.h"

namespace sayvel::platform {
namespace {

constexpr const char* NO_DISPLAY_MESSAGE =
    "No X display \u2014 Sayvel needs an X11 session (DISPLAY is not set or cannot be opened)";

}  // namespace

std::optional<int> start_session() {
  // Before any other Xlib call of the process: every X-talking thread
  // (keys, clipboard owner, paste, focus, GTK) relies on it.
  display::init_threads();
  if (!display::open()) {
    log::get("sayvel").error(NO_DISPLAY_MESSAGE);
    log::flush();
    std::string text = std::string(NO_DISPLAY_MESSAGE) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return 1;
  }
  return std::nullopt;
}

void show_alert(const std::string& message) {
  std::string text = "Sayvel: " + message + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void show_onboarding(config::Settings&) {}

void run(config::Settings&, const std::set<int>&, const std::set<int>&) {
  log::get("sayvel").info("Listening... hold your hotkey and speak.");
  console::print_line("  Listening... hold your hotkey and speak.");
  console::print_line("");
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  cv.wait(lock, [] { return false; });
}

}  // namespace sayvel::platform
