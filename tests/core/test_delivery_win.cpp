// The Windows paste's checks of its target: the decisions that real
// Windows makes (UIPI against an elevated window) cannot be shown under
// wine, so they are tested here with the levels a token would give.
#include <gtest/gtest.h>

#include <optional>
#include <set>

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

// A clipboard monitor reads the text at every change: only the focused
// application's read (or one nobody can be tied to) ends the paste's
// wait for it.
TEST(DeliveryWin, OnlyTheTargetsReadEndsTheWait) {
  using delivery::Reader;
  const std::set<std::uint32_t> app = {40, 41};  // a frame's process and its content's
  struct Case {
    const char* name;
    std::uint32_t opener;
    std::set<std::uint32_t> foreground, before;
    Reader expected;
  };
  const Case cases[] = {
      {"the foreground window's process", 40, app, {}, Reader::target},
      {"a child window's process", 41, app, {}, Reader::target},
      {"another process", 77, app, {}, Reader::other},
      {"a process that read before the chord", 77, app, {77}, Reader::other},
      {"the target that read before the chord", 40, app, {40}, Reader::other},
      {"no window has the clipboard open", 0, app, {77}, Reader::unidentified},
      {"no foreground process known", 77, {}, {}, Reader::unidentified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reader got = classify_reader(c.opener, c.foreground, c.before);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(delivery::ends_wait(got), c.expected != Reader::other);
  }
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
