// What the macOS program makes of the system's answers about its three
// permissions: the start-up line, what is asked for, what is warned of and
// alerted once the tap is up, and the alert before an exit without a tap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/macos/permissions_mac.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

using namespace permissions_mac;
using Lines = std::vector<std::string>;

TEST(MacPermissions, EachStateHasItsLineRequestAndReport) {
  struct Case {
    Status status;
    std::string line;
    bool request_microphone;
    Lines warnings;
  } cases[] = {
      {{},
       "Permissions: Input Monitoring granted, Accessibility granted, microphone granted",
       false,
       {}},
      // A first launch: nothing answered yet. The microphone is asked for
      // at once; its prompt still open is not a warning.
      {{false, false, Microphone::not_determined},
       "Permissions: Input Monitoring not granted, Accessibility not granted, microphone not "
       "determined",
       true,
       {ACCESSIBILITY_NOT_GRANTED}},
      {{true, true, Microphone::denied},
       "Permissions: Input Monitoring granted, Accessibility granted, microphone denied",
       false,
       {MICROPHONE_DENIED}},
      // Restricted is reported like denied, with a text of its own (the
      // user cannot turn it on).
      {{true, true, Microphone::restricted},
       "Permissions: Input Monitoring granted, Accessibility granted, microphone restricted",
       false,
       {MICROPHONE_RESTRICTED}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(status_line(c.status), c.line);
    EXPECT_EQ(should_request_microphone(c.status), c.request_microphone);
    Report r = report(c.status);
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_EQ(r.alerts, c.warnings);
  }
  EXPECT_NE(std::string(MICROPHONE_RESTRICTED), MICROPHONE_DENIED);
}

TEST(MacPermissions, MicrophoneAnswerIsLogged) {
  testing::LogCapture log;
  microphone_answered(true);
  microphone_answered(false);
  EXPECT_EQ(log.lines(),
            (Lines{"INFO Microphone access granted", std::string("WARNING ") + MICROPHONE_DENIED}));
}

// The alert before the exit names what is missing and where to grant it,
// and says to start again: what each cause of a missing tap needs.
TEST(MacPermissions, TapFailedAlertSaysWhatToDo) {
  struct Case {
    TapFailure failure;
    bool input_monitoring;
    Lines has, lacks;
  } cases[] = {
      {TapFailure::refused,
       false,
       {"does not have the Input Monitoring permission",
        "System Settings > Privacy & Security > Input Monitoring",
        "System Settings > Privacy & Security > Accessibility", "remove it", "start Sayvel again"},
       {"although"}},
      {TapFailure::refused,
       true,
       {"although Input Monitoring is on", "remove Sayvel",
        "System Settings > Privacy & Security > Accessibility", "start Sayvel again"},
       {"does not have"}},
      {TapFailure::late, false, {"in time", "start Sayvel again"}, {"Input Monitoring"}},
  };
  for (const auto& c : cases) {
    std::string alert = tap_failed_alert(c.failure, c.input_monitoring);
    SCOPED_TRACE(alert);
    for (const auto& part : c.has) EXPECT_NE(alert.find(part), std::string::npos) << part;
    for (const auto& part : c.lacks) EXPECT_EQ(alert.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace sayvel
