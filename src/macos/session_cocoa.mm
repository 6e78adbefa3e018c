// The session seam on macOS: the I/O back-ends, the activity that keeps
// App Nap off the key poller and the timers, the permission check after
// the tap is up, the alerts through osascript (a process of its own, so an
// alert outlives nothing it needs and never blocks), the first-launch
// wizard, and Restart's relaunch. The alert's command line is
// core/alert_mac's, what the permissions' answers mean core/permissions_mac's;
// the lock itself is the POSIX flock of src/posix.
#import <AVFoundation/AVFoundation.h>
#include <ApplicationServices/ApplicationServices.h>
#import <Foundation/Foundation.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/macos/alert_mac.h"
#include "core/macos/permissions_mac.h"
#include "core/services/http.h"
#include "core/settings/paths.h"
#include "io/audio_io_portaudio.h"
#include "io/encoders.h"
#include "macos/wizard_cocoa.h"
#include "platform/session.h"
#include "posix/child_posix.h"
#include "posix/spawn_posix.h"

namespace sayvel::platform {

void init_io() {
  http::init();
  audio_io::use_portaudio();
#ifdef SAYVEL_HAVE_CODECS
  encoder::use_codec_libraries();
#endif
}

std::optional<int> start_session() {
  // An agent in the background is what App Nap throttles: the 50 ms
  // modifier poller and the 0.4 s release timer would fire late. The
  // activity is held (never ended) for the life of the process; the
  // display and the system may still sleep when idle.
  static id<NSObject> activity = [[NSProcessInfo processInfo]
      beginActivityWithOptions:NSActivityUserInitiatedAllowingIdleSystemSleep
                        reason:@"Sayvel listens for its hotkey"];
  (void)activity;
  // Nothing to check before the wizard: a refused event tap ends the
  // program in the run loop, the rest is asked once the tap is up. Started
  // from a terminal, whatever the system asks for is the terminal's.
  if (!paths::current_environment().installed)
    log::get("sayvel").info(permissions_mac::DEVELOPMENT_PERMISSIONS);
  return std::nullopt;
}

void check_permissions() {
  permissions_mac::Status status;
  @autoreleasepool {
    // With the prompt option the system offers the user its Accessibility
    // settings when the program is not trusted yet.
    NSDictionary* options =
        @{(__bridge NSString*)kAXTrustedCheckOptionPrompt : [NSNumber numberWithBool:YES]};
    status.accessibility_trusted = AXIsProcessTrustedWithOptions((__bridge CFDictionaryRef)options);
    switch ([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]) {
      case AVAuthorizationStatusDenied:
        status.microphone = permissions_mac::Microphone::denied;
        break;
      case AVAuthorizationStatusRestricted:
        status.microphone = permissions_mac::Microphone::restricted;
        break;
      default:  // granted, or its prompt (asked at start) still open
        break;
    }
  }
  const log::Logger& logger = log::get("sayvel");
  auto report = permissions_mac::report(status);
  for (const auto& line : report.warnings) logger.warning(line);
  for (const auto& message : report.alerts) show_alert(message);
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
