// The macOS failure notification and tray image, run for real on a Mac
// only (the hosted workflow): the test program is not a bundle, so the
// notification center is not there and the failure says so; the status
// item shows the idle image from the icons folder.
#import <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <string>

#include "core/settings/config.h"
#include "macos/app_cocoa.h"
#include "platform/notify.h"
#include "platform/tray.h"

namespace sayvel {
namespace {

TEST(NotifyMacos, AnUnbundledProgramHasNoNotificationCenter) {
  ASSERT_FALSE(app_cocoa::has_bundle());
  EXPECT_FALSE(notify::failure("ERROR: API returned 500", false));
}

TEST(NotifyMacos, TheTrayStartsWithTheIdleImage) {
  config::Settings settings(config::DEFAULTS);
  tray::SayvelTray tray(settings);
  const std::string path = tray.icon_path();
  const std::string idle = "/appicon.png";
  ASSERT_GE(path.size(), idle.size());
  EXPECT_EQ(path.substr(path.size() - idle.size()), idle);
}

}  // namespace
}  // namespace sayvel
