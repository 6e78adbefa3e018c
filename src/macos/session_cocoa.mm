// The session seam on macOS: the I/O back-ends, the alerts through
// osascript (a process of its own, so an alert outlives nothing it needs
// and never blocks), the first-launch wizard, and Restart's relaunch. The
// alert's command line is core/alert_mac's; the lock itself is the POSIX
// flock of src/posix.
#include <stdexcept>
#include <string>
#include <vector>

#include "core/macos/alert_mac.h"
#include "core/services/http.h"
#include "core/settings/paths.h"
#include "io/audio_io_portaudio.h"
#include "macos/wizard_cocoa.h"
#include "platform/session.h"
#include "posix/child_posix.h"
#include "posix/spawn_posix.h"

namespace sayvel::platform {

void init_io() {
  http::init();
  audio_io::use_portaudio();
}

std::optional<int> start_session() {
  // Nothing to check before the wizard: a missing Accessibility permission
  // shows when the event tap is refused, which ends the program there.
  return std::nullopt;
}

void show_alert(const std::string& message) {
  try {
    std::string icon = paths::get_icons_dir() + "/appicon.icns";
    // Its output (the button pressed) goes to ours, as a console program's.
    pid_t pid = spawn_posix::spawn(alert_mac::alert_command(message, icon));
    child_posix::reap_in_background(pid);
  } catch (const std::exception&) {
    // No alert; the rest of the program is unaffected.
  }
}

void show_onboarding(config::Settings& config) {
  wizard_cocoa::show_onboarding(config, true);
}

// The macOS menu offers no Start at Login item.
bool starts_at_login() {
  return false;
}

void set_starts_at_login(bool) {
  throw std::runtime_error("Start at Login is not offered on macOS");
}

}  // namespace sayvel::platform
