// The key thread against the real X server: xdotool presses keys by
// keycode through XTest, as a user's keyboard would reach every client.
// clang-format off
#include "x_test_support.h"  // gtest before Xlib, whose macros clash with it
// clang-format on

#include <X11/Xlib.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/linux/key_routing_x11.h"
#include "linux/display_x11.h"
#include "linux/keys_x11.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

using testing::eventually;
using testing::sh;

// Alt_R 108 and Control_R 105 are the hotkeys; Shift_L 50 a modifier;
// a 38 a regular key.
const std::set<int> HOTKEYS = {105, 108};

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::require_display();
    display::init_threads();
    key_routing::start(HOTKEYS, {[this](int k) { add("press " + std::to_string(k)); },
                                 [this](int k) { add("release " + std::to_string(k)); },
                                 [this] {
                                   add("break");
                                   return false;
                                 }});
    ASSERT_TRUE(keys_x11::start());
  }
  void TearDown() override { keys_x11::stop(); }

  void add(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Key events reach the thread in the order the server saw them, so once
  // a lock break from the key a has arrived, everything before it has too.
  std::vector<std::string> calls_after_sentinel() {
    size_t breaks_before = count("break");
    EXPECT_TRUE(sh("xdotool key 38"));
    EXPECT_TRUE(eventually([&] { return count("break") > breaks_before; }));
    auto all = calls();
    all.pop_back();
    return all;
  }
  size_t count(const std::string& call) {
    auto all = calls();
    return static_cast<size_t>(std::count(all.begin(), all.end(), call));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST_F(Keys, HeldHotkeyIsOnePressAndOneReleaseDespiteRepeats) {
  testing::LogCapture logs;
  // A second keydown while held, and long enough for the server's
  // auto-repeat to start.
  ASSERT_TRUE(sh("xdotool keydown 108 && xdotool keydown 108 && sleep 0.8 && xdotool keyup 108"));
  EXPECT_EQ(calls_after_sentinel(), (std::vector<std::string>{"press 108", "release 108"}));
  EXPECT_TRUE(logs.contains("Hotkey PRESSED (0x6C)"));
  EXPECT_TRUE(logs.contains("Hotkey RELEASED (0x6C)"));
}

TEST_F(Keys, EventsStillArriveWhileAnotherClientGrabsTheKeyboard) {
  display::DisplayPtr grabber = display::open();
  ASSERT_TRUE(grabber);
  ASSERT_EQ(XGrabKeyboard(grabber.get(), DefaultRootWindow(grabber.get()), False, GrabModeAsync,
                          GrabModeAsync, CurrentTime),
            GrabSuccess);
  XSync(grabber.get(), False);
  ASSERT_TRUE(sh("xdotool keydown 105 && xdotool keyup 105"));
  auto seen = calls_after_sentinel();
  XUngrabKeyboard(grabber.get(), CurrentTime);
  XSync(grabber.get(), False);
  EXPECT_EQ(seen, (std::vector<std::string>{"press 105", "release 105"}));
}

TEST_F(Keys, EveryKeyButTheHotkeysBreaksTheLockAModifierToo) {
  ASSERT_TRUE(sh("xdotool key 50"));                                            // Shift_L alone
  ASSERT_TRUE(sh("xdotool keydown 50 && xdotool key 38 && xdotool keyup 50"));  // Shift+a
  ASSERT_TRUE(eventually([&] { return count("break") == 3; }));
  EXPECT_EQ(calls_after_sentinel(), (std::vector<std::string>{"break", "break", "break"}));
}

TEST_F(Keys, ResetSwallowsTheReleaseOfTheHeldHotkey) {
  ASSERT_TRUE(sh("xdotool keydown 108"));
  ASSERT_TRUE(eventually([&] { return count("press 108") == 1; }));
  key_routing::clear_hotkey_state();
  ASSERT_TRUE(sh("xdotool keyup 108 && xdotool keydown 108 && xdotool keyup 108"));
  EXPECT_EQ(calls_after_sentinel(),
            (std::vector<std::string>{"press 108", "press 108", "release 108"}));
}

}  // namespace
}  // namespace sayvel
