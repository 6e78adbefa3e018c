// The paste while the user holds a key on a keyboard of its own, not
// XTest's (a real keyboard is another input device than the XTest one the
// paste types with): a nested X server (Xephyr) inside the test desktop,
// whose keyboard receives what is typed into its window on the outer
// display. The program's side (key listener, paste, the window pasted
// into) runs on the nested server.
// clang-format off
#include "x_test_support.h"  // gtest before Xlib, whose macros clash with it
// clang-format on

#include <atomic>
#include <filesystem>

#include "core/linux/key_routing_x11.h"
#include "linux/clipboard_x11.h"
#include "linux/display_x11.h"
#include "linux/keys_x11.h"
#include "linux/paste_x11.h"

namespace sayvel {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::sh;

const std::string TRANSCRIPT = "two keyboards — one chord";

bool key_down(int keycode) {
  auto probe = display::open();
  char keys[32] = {};
  XQueryKeymap(probe.get(), keys);
  return keys[keycode / 8] & (1 << (keycode % 8));
}

class TwoKeyboards : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::require_display();
    outer_ = std::getenv("DISPLAY");
    nested_ = testing::start_own_x_server(
        server_, {"/usr/bin/Xephyr", "-screen", "640x480", "-nolisten", "tcp"}, 120, 149);
    ASSERT_FALSE(nested_.empty()) << "Xephyr did not start";
    // The user's keys reach the nested server through its window.
    ASSERT_TRUE(outer("xdotool search --sync --class Xephyr windowactivate --sync %1"));
    setenv("DISPLAY", nested_.c_str(), 1);
    display::init_threads();
    wm_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/matchbox-window-manager", "-use_titlebar", "no"});
  }
  void TearDown() override {
    // Every connection to the nested server goes before it does (a broken
    // one ends the process).
    keys_x11::stop();
    clipboard_x11::stop();
    window_.reset();
    if (wm_) wm_->terminate();
    wm_.reset();
    if (server_) server_->terminate();
    server_.reset();
    setenv("DISPLAY", outer_.c_str(), 1);
  }
  // A command on the outer display: the user's hands.
  ::testing::AssertionResult outer(const std::string& command) {
    return sh("DISPLAY=" + outer_ + " " + command);
  }

  std::string outer_, nested_;
  std::unique_ptr<Child> server_, wm_, window_;
};

TEST_F(TwoKeyboards, HotkeyHeldOnTheOtherKeyboardThroughThePaste) {
  std::atomic<int> presses = 0, releases = 0, breaks = 0;
  key_routing::start({105, 108}, {[&](int) { ++presses; }, [&](int) { ++releases; },
                                  [&] {
                                    ++breaks;
                                    return false;
                                  }});
  ASSERT_TRUE(keys_x11::start());
  window_ = std::make_unique<Child>(std::vector<std::string>{
      testing::helper_path("sayvel_text_window"), "sayvel-text", "Sayvel-text", "Paste target"});
  ASSERT_TRUE(window_->wait_line("READY"));

  ASSERT_TRUE(outer("xdotool keydown 108"));
  ASSERT_TRUE(testing::eventually([&] { return key_routing::is_held(108); }));
  paste_x11::paste(TRANSCRIPT, true);
  EXPECT_TRUE(window_->wait_line("TEXT " + TRANSCRIPT));
  std::vector<std::string> chords;
  for (const auto& line : window_->lines())
    if (line.rfind("CHORD ", 0) == 0) chords.push_back(line);
  EXPECT_EQ(chords, std::vector<std::string>{"CHORD ctrl"});
  EXPECT_TRUE(key_down(108)) << "the user still holds it";

  ASSERT_TRUE(outer("xdotool keyup 108"));
  EXPECT_TRUE(testing::eventually([&] { return releases == 1; }));
  EXPECT_FALSE(key_routing::is_held(108));
  EXPECT_TRUE(testing::eventually([] { return !key_down(108); })) << "left down for the desktop";
  // Another press and release of the hotkey is seen as one, as usual.
  ASSERT_TRUE(outer("xdotool keydown 108 keyup 108"));
  EXPECT_TRUE(testing::eventually([&] { return releases == 2; }));
  EXPECT_EQ(presses, 2);
  EXPECT_EQ(breaks, 0);
}

}  // namespace
}  // namespace sayvel
