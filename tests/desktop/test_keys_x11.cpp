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
#include "platform/keys.h"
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
    ASSERT_TRUE(keys::start_hotkey_listener(
        HOTKEYS, {[this](int k) { add("press " + std::to_string(k)); },
                  [this](int k) { add("release " + std::to_string(k)); },
                  [this] {
                    add("break");
                    return false;
                  },
                  [this](int k) { add("cancel " + std::to_string(k)); }}));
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

// On a German layout right Alt is AltGr: the listener warns at start,
// and "@" typed with it cancels the recording its press started instead
// of being a dictation; two such characters in a row never lock. AltGr
// alone and right Ctrl are hotkeys as ever.
TEST_F(Keys, OnAGermanLayoutACharacterTypedWithAltGrCancelsItsRecording) {
  keys_x11::stop();
  // The desktop's own keymap comes back whatever happens below.
  const std::string saved = ::testing::TempDir() + "sayvel-keymap.xkb";
  ASSERT_TRUE(sh("xkbcomp -w 0 \"$DISPLAY\" " + saved));
  struct Restore {
    std::string path;
    ~Restore() { EXPECT_TRUE(sh("xkbcomp -w 0 " + path + " \"$DISPLAY\" 2>/dev/null")); }
  } restore{saved};
  ASSERT_TRUE(sh("setxkbmap de"));
  testing::LogCapture logs;
  SetUp();
  EXPECT_TRUE(logs.contains(
      "Hotkey keycode 108 is AltGr (ISO_Level3_Shift) on this keyboard layout: a key typed while "
      "it is held cancels that recording \u2014 choose another hotkey, for instance ctrl_r"));
  ASSERT_TRUE(sh("xdotool keydown 108 key 24 keyup 108 keydown 108 key 26 keyup 108"));
  ASSERT_TRUE(sh("xdotool keydown 108 keyup 108 keydown 105 key 24 keyup 105"));
  EXPECT_EQ(
      calls_after_sentinel(),
      (std::vector<std::string>{"press 108", "cancel 108", "press 108", "cancel 108", "press 108",
                                "release 108", "press 105", "break", "release 105"}));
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
