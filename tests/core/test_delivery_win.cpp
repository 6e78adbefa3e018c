// The Windows paste's checks of its target: the decisions that real
// Windows makes (UIPI against an elevated window) cannot be shown under
// wine, so they are tested here with the levels a token would give.
#include <gtest/gtest.h>

#include <optional>

#include "core/windows/delivery_win.h"

namespace sayvel {
namespace {

using namespace delivery_win;

TEST(DeliveryWin, AWindowOfAHigherIntegrityLevelTakesNoKeys) {
  struct Case {
    const char* name;
    bool has_window;
    std::optional<std::uint32_t> target;
    std::optional<std::uint32_t> ours;
    Target expected;
  };
  const Case cases[] = {
      {"no foreground window", false, MEDIUM_INTEGRITY, MEDIUM_INTEGRITY, Target::none},
      {"a normal window", true, MEDIUM_INTEGRITY, MEDIUM_INTEGRITY, Target::reachable},
      {"an administrator window", true, HIGH_INTEGRITY, MEDIUM_INTEGRITY, Target::elevated},
      {"a token we may not open: unknown, tried", true, std::nullopt, MEDIUM_INTEGRITY,
       Target::reachable},
      {"we run as administrator too", true, HIGH_INTEGRITY, HIGH_INTEGRITY, Target::reachable},
      {"a low-integrity window (a sandbox)", true, 0x1000, MEDIUM_INTEGRITY, Target::reachable},
      {"no integrity levels at all", true, std::nullopt, std::nullopt, Target::reachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify(c.has_window, c.target, c.ours), c.expected);
  }
  EXPECT_STREQ(reason(Target::none), "no window has the keyboard focus");
}

// Wine's tray behaves unlike the real shell, so the choice of the window
// that gets the focus back after the tray's menu is tested here too.
TEST(DeliveryWin, TheFocusGoesBackToTheLastWindowThatIsNeitherOursNorTheShells) {
  EXPECT_TRUE(takes_focus_back("Notepad", false));
  EXPECT_FALSE(takes_focus_back("Notepad", true));  // a window of ours
  for (const char* shell :
       {"Shell_TrayWnd", "NotifyIconOverflowWindow", "Progman", "WorkerW", "#32768"})
    EXPECT_FALSE(takes_focus_back(shell, false)) << shell;
  EXPECT_FALSE(takes_focus_back("", false));
}

TEST(DeliveryWin, TheUserIsToldOncePerAdministratorWindow) {
  Notices notices;
  EXPECT_TRUE(notices.first_time(0x1234));
  EXPECT_FALSE(notices.first_time(0x1234));
  EXPECT_TRUE(notices.first_time(0x5678));
  EXPECT_STREQ(ELEVATED_NOTICE,
               "Sayvel can't type into an administrator window \u2014 the text is on the "
               "clipboard, press Ctrl+V");
}

}  // namespace
}  // namespace sayvel
