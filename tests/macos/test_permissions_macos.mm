// The permissions and the event tap on a real Mac (the hosted workflow):
// the system is asked without a prompt, and the tap is refused exactly
// when Input Monitoring is not granted, as on a first launch (a hosted
// runner grants the test program nothing), and made and attached when it
// is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/macos/permissions_mac.h"
#include "platform/event_tap.h"

namespace sayvel {
namespace {

TEST(MacPermissions, StatusIsAnsweredWithoutAPrompt) {
  permissions_mac::Status status = event_tap::permission_status();
  // Asked twice, the answers agree: nothing changed, nothing was asked.
  permissions_mac::Status again = event_tap::permission_status();
  EXPECT_EQ(status.input_monitoring, again.input_monitoring);
  EXPECT_EQ(status.accessibility_trusted, again.accessibility_trusted);
  EXPECT_EQ(status.microphone, again.microphone);
  std::string line = permissions_mac::status_line(status);
  std::printf("%s\n", line.c_str());
  EXPECT_EQ(line.rfind("Permissions: Input Monitoring ", 0), 0u) << line;
}

TEST(MacPermissions, TapIsRefusedExactlyWithoutInputMonitoring) {
  bool granted = event_tap::permission_status().input_monitoring;
  event_tap::TapRef tap = event_tap::create_event_tap([](const tap_event::TapEvent&) {});
  EXPECT_EQ(tap != nullptr, granted) << "Input Monitoring " << (granted ? "granted" : "not granted")
                                     << ", tap " << (tap ? "made" : "refused");
  if (!tap) return;
  event_tap::add_tap_to_run_loop(tap, event_tap::current_run_loop());
  event_tap::enable_tap(tap, true);
  EXPECT_TRUE(event_tap::tap_is_enabled(tap));
  event_tap::enable_tap(tap, false);
  EXPECT_FALSE(event_tap::tap_is_enabled(tap));
}

}  // namespace
}  // namespace sayvel
