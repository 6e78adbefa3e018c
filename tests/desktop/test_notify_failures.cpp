// A failed dictation reaches the desktop: the pipeline's failure rows go
// through the program's own wiring (app::platform_wiring) and libnotify to
// a notification server on a bus of the test's own. Needs no X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/run_loop.h"
#include "core/dictation/pipeline.h"
#include "core/services/stt_groq.h"
#include "core/settings/paths.h"
#include "core/ui/failure_notice.h"
#include "notification_server.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

config::Json quiet_settings() {
  return {{"history_enabled", false}, {"sound_on", false}, {"groq_api_key", "gsk_test"}};
}

// One run that fails in transcription with `failure`.
void fail_with(config::Settings& settings, std::exception_ptr failure) {
  wiring::Wiring wiring = app::platform_wiring(settings);
  wiring.alert_no_api_key = nullptr;  // the alert has its own tests
  wiring.play = [](const std::string&, bool) {};
  wiring.transcribe = [failure](const std::string&, const services::Endpoint&, const std::string&,
                                const std::string&) -> std::string {
    std::rethrow_exception(failure);
  };
  pipeline::transcribe_recording("RIFF", 1.0, settings, wiring);
}

TEST(NotifyFailures, EachFailureIsOneNotificationAndABurstUpdatesTheFirst) {
  testing::NotificationServer server;
  ASSERT_TRUE(server.running());
  server.set_markup(false);  // the bodies as they are (markup: test_notify_markup)
  config::Settings settings{quiet_settings()};
  using namespace stt_groq;
  // Within 5 s of each other, as a test runs them.
  fail_with(settings, std::make_exception_ptr(HttpStatusError(401)));
  fail_with(settings, std::make_exception_ptr(ConnectionFailedError("connection refused")));
  fail_with(settings, std::make_exception_ptr(MissingApiKeyError()));
  settings.set("notify_failures", false);
  fail_with(settings, std::make_exception_ptr(HttpStatusError(401)));

  auto received = server.received();
  ASSERT_EQ(received.size(), 3u);
  const std::vector<std::string> bodies = {
      "ERROR: Groq API key invalid. Check your key in the tray menu.",
      "ERROR: can't reach Groq API \u2014 check your internet",
      "Groq API key is required for transcription"};
  for (std::size_t i = 0; i < received.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(received[i].summary, "Sayvel");
    EXPECT_EQ(received[i].body, bodies[i]);
    EXPECT_EQ(received[i].icon, paths::get_icons_dir() + "/appicon.png");
    EXPECT_EQ(received[i].id, received[0].id) << "not the notification shown";
  }
  EXPECT_EQ(received[0].replaces_id, 0u);
  EXPECT_EQ(received[1].replaces_id, received[0].id);
}

TEST(NotifyFailures, WithoutANotificationServerOneInfoLineSaysSo) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  config::Settings settings{quiet_settings()};
  testing::LogCapture logs;
  fail_with(settings, std::make_exception_ptr(stt_groq::HttpStatusError(401)));
  fail_with(settings, std::make_exception_ptr(stt_groq::HttpStatusError(401)));
  int told = 0;
  for (const auto& line : logs.lines())
    told += line == std::string("INFO ") + failure_notice::UNAVAILABLE_LINE;
  EXPECT_EQ(told, 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace sayvel
