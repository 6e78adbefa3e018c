// When a failed dictation becomes a desktop notification: one new one per
// 5 s and updates within that time, the setting, and the one INFO line of
// a desktop that shows none.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ui/failure_notice.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

struct Desktop {
  double now = 0;
  bool shows = true;
  std::vector<std::pair<std::string, bool>> shown;  // text, update
  failure_notice::Notifier notifier{[this](const std::string& text, bool update) {
                                      if (shows) shown.emplace_back(text, update);
                                      return shows;
                                    },
                                    [this] { return now; }};
};

TEST(FailureNotice, OneNewNotificationPerFiveSecondsAndUpdatesWithin) {
  Desktop desktop;
  config::Settings settings{config::Json::object()};
  const std::pair<double, bool> failures[] = {
      {100.0, false}, {101.0, true}, {104.9, true},  // within 5 s of the one at 100
      {105.0, false}, {109.0, true}, {200.0, false}};
  for (auto [at, update] : failures) {
    desktop.now = at;
    desktop.notifier.failure(settings, "failure at " + std::to_string(at));
  }
  ASSERT_EQ(desktop.shown.size(), std::size(failures));
  for (std::size_t i = 0; i < std::size(failures); ++i)
    EXPECT_EQ(desktop.shown[i].second, failures[i].second) << "failure " << i;
  EXPECT_EQ(desktop.shown[1].first, "failure at " + std::to_string(101.0));
}

TEST(FailureNotice, TheSettingTurnsThemOffAndAbsentMeansOn) {
  for (auto [value, expected] : std::vector<std::pair<config::Json, std::size_t>>{
           {true, 1}, {false, 0}, {nullptr, 0}, {0, 0}}) {
    SCOPED_TRACE(value.dump());
    Desktop desktop;
    config::Settings settings{config::Json{{"notify_failures", value}}};
    desktop.notifier.failure(settings, "ERROR: API returned 500");
    EXPECT_EQ(desktop.shown.size(), expected);
  }
  Desktop desktop;
  config::Settings absent{config::Json::object()};
  EXPECT_TRUE(failure_notice::enabled(absent));
}

TEST(FailureNotice, ADesktopWithoutNotificationsIsToldOnceInTheLog) {
  Desktop desktop;
  desktop.shows = false;
  config::Settings settings{config::Json::object()};
  testing::LogCapture logs;
  desktop.notifier.failure(settings, "ERROR: API returned 500");
  desktop.now = 30;
  desktop.notifier.failure(settings, "ERROR: API returned 500");
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{std::string("INFO ") + failure_notice::UNAVAILABLE_LINE}));
  // A server that comes up later gets a new notification, not an update.
  desktop.shows = true;
  desktop.now = 31;
  desktop.notifier.failure(settings, "ERROR: API returned 500");
  ASSERT_EQ(desktop.shown.size(), 1u);
  EXPECT_FALSE(desktop.shown[0].second);
}

}  // namespace
}  // namespace sayvel
