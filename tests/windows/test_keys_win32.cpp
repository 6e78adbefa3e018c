// ctest-desktop
// The low-level keyboard hook under wine, fed by SendInput (auto-repeat
// included) into a window of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/keys.h"
#include "support/log_capture.h"
#include "win_test_support.h"
#include "windows/keys_win32.h"

namespace sayvel {
namespace {

using namespace testing;
using hotkey_win::mark;
using hotkey_win::Own;

struct Dispatcher {
  std::mutex m;
  std::vector<std::string> calls;
  std::atomic<int> breaks{0};
  std::chrono::milliseconds press_takes{0};

  KeyHandlers handlers() {
    return {[this](int code) {
              std::this_thread::sleep_for(press_takes);
              std::lock_guard l(m);
              calls.push_back("press " + std::to_string(code));
            },
            [this](int code) {
              std::lock_guard l(m);
              calls.push_back("release " + std::to_string(code));
            },
            [this] {
              ++breaks;
              return false;
            }};
  }
  std::vector<std::string> seen() {
    std::lock_guard l(m);
    return calls;
  }
};

class KeysWin32 : public ::testing::Test {
 protected:
  void listen(const std::set<int>& codes) {
    ASSERT_TRUE(keys::start_hotkey_listener(codes, dispatcher.handlers()));
  }
  // Lets the queued events through the dispatch thread.
  void settle() { pump_for(std::chrono::milliseconds(300)); }

  Dispatcher dispatcher;
  TestWindow window;
};

TEST_F(KeysWin32, OnePressAndOneReleasePerPhysicalPressWhateverTheAutoRepeat) {
  LogCapture log;
  listen({0xA5, 0xA3});
  EXPECT_TRUE(log.contains("Global keyboard hook active for: {'right alt', 'right ctrl'}"));
  user_key(VK_RMENU, false, true);
  for (int i = 0; i < 10; ++i) user_key(VK_RMENU, false, true);  // auto-repeat
  user_key(VK_RCONTROL, false, true);                            // both hotkeys at once
  user_key(VK_RMENU, true, true);
  user_key(VK_RCONTROL, true, true);
  user_key(VK_LMENU, false);  // left Alt is not the right Alt hotkey
  user_key(VK_LMENU, true);
  settle();
  EXPECT_EQ(dispatcher.seen(),
            (std::vector<std::string>{"press 165", "press 163", "release 165", "release 163"}));
  EXPECT_TRUE(log.contains("Hotkey PRESSED: right alt (VK 0xA5)"));
  EXPECT_TRUE(log.contains("Hotkey RELEASED: right ctrl (VK 0xA3)"));
  EXPECT_EQ(dispatcher.breaks, 1);
}

TEST_F(KeysWin32, EveryOtherKeyDownBreaksTheLockAutoRepeatsAndLoneShiftIncluded) {
  listen({0xA5});
  for (int i = 0; i < 3; ++i) user_key('A', false);
  user_key('A', true);
  user_key(VK_LSHIFT, false);
  user_key(VK_LSHIFT, true);
  settle();
  EXPECT_EQ(dispatcher.breaks, 4);
  EXPECT_TRUE(dispatcher.seen().empty());
  EXPECT_EQ(window.text(), L"aaa");  // nothing is taken from the application
}

TEST_F(KeysWin32, OurOwnMarkedEventsAreNeitherHotkeysNorLockBreaks) {
  listen({0xA5});
  ASSERT_EQ(keys_win32::send({{0xA5, 0, false, true, mark(Own::chord)},
                              {'B', 0, false, false, mark(Own::chord)},
                              {'B', 0, true, false, mark(Own::chord)},
                              {0xA5, 0, true, true, mark(Own::chord)}}),
            4u);
  settle();
  EXPECT_TRUE(dispatcher.seen().empty());
  EXPECT_EQ(dispatcher.breaks, 0);
  EXPECT_TRUE(keys_win32::held_modifiers().empty());
  user_key(VK_RMENU, false, true);  // and the user's own still count
  user_key(VK_RMENU, true, true);
  settle();
  EXPECT_EQ(dispatcher.seen(), (std::vector<std::string>{"press 165", "release 165"}));
}

TEST_F(KeysWin32, SlowPressDoesNotHoldUpTheKeysTheApplicationGets) {
  listen({0xA5});
  dispatcher.press_takes = std::chrono::milliseconds(1500);  // opening the microphone
  user_key(VK_RMENU, false, true);
  user_key(VK_RMENU, true, true);
  user_key('C', false);
  user_key('C', true);
  EXPECT_TRUE(pump_until([&] { return window.text() == L"c"; }, std::chrono::milliseconds(700)));
  EXPECT_TRUE(dispatcher.seen().empty());  // the press is still being handled
  EXPECT_TRUE(pump_until([&] { return dispatcher.seen().size() == 2 && dispatcher.breaks == 1; }));
}

// Real keys of the X server, typed into the focused wine window: right
// Alt arrives as VK 0xA5 and is the hotkey, a letter breaks the lock.
TEST_F(KeysWin32, RealXKeysIntoTheFocusedWindow) {
  LogCapture log;
  listen({0xA5, 0xA3});
  ASSERT_TRUE(
      run_unix("xdotool search --name '^Sayvel test window$' | head -n 1 | "
               "xargs -r xdotool windowfocus --sync"));
  window.focus();
  ASSERT_TRUE(run_unix("xte 'keydown Alt_R' 'usleep 300000' 'keyup Alt_R' 'key a'"));
  EXPECT_TRUE(pump_until([&] { return dispatcher.seen().size() == 2 && dispatcher.breaks == 1; }));
  EXPECT_EQ(dispatcher.seen(), (std::vector<std::string>{"press 165", "release 165"}));
  EXPECT_TRUE(log.contains("Hotkey PRESSED: right alt (VK 0xA5)"));
  EXPECT_TRUE(log.contains("Hotkey RELEASED: right alt (VK 0xA5)"));
  EXPECT_TRUE(pump_until([&] { return window.text() == L"a"; })) << window.trace;
}

// The window's messages for a press and release of right Alt: with the
// mask the release is no lone Alt press, and the menu is not entered.
TEST_F(KeysWin32, AltHotkeyGetsTheMaskBetweenItsPressAndItsRelease) {
  listen({0xA3});  // right Alt is no hotkey: the fault
  user_key(VK_RMENU, false, true);
  user_key(VK_RMENU, true, true);
  settle();
  EXPECT_EQ(window.menu_activations, 1);

  window.clear();
  listen({0xA5});
  user_key(VK_RMENU, false, true);
  settle();
  user_key(VK_RMENU, true, true);
  settle();
  EXPECT_EQ(window.keys, (std::vector<std::string>{"down 12", "down E8", "up E8", "up 12"}))
      << window.trace;
  EXPECT_EQ(window.menu_activations, 0) << window.trace;

  // One mask per physical press, however long it repeats. (Wine re-arms
  // the lone Alt at each repeated key-down of Alt, so the menu is not
  // asserted here.)
  window.clear();
  user_key(VK_RMENU, false, true);
  settle();  // the keyboard's repeat delay
  for (int i = 0; i < 3; ++i) user_key(VK_RMENU, false, true);
  user_key(VK_RMENU, true, true);
  settle();
  int masks = 0;
  for (const auto& k : window.keys) masks += k == "up E8";
  EXPECT_EQ(masks, 1) << window.trace;
  EXPECT_EQ(dispatcher.seen(),
            (std::vector<std::string>{"press 165", "release 165", "press 165", "release 165"}));
}

TEST_F(KeysWin32, F10HotkeyGetsTheMaskAfterEveryKeyDown) {
  listen({0xA5});  // F10 is no hotkey: its release enters the menu
  user_key(VK_F10, false);
  user_key(VK_F10, true);
  settle();
  EXPECT_EQ(window.menu_activations, 1);

  window.clear();
  listen({VK_F10});
  for (int i = 0; i < 3; ++i) {
    user_key(VK_F10, false);
    settle();
  }
  user_key(VK_F10, true);
  settle();
  int masks = 0;
  for (const auto& k : window.keys) masks += k == "up E8";
  EXPECT_EQ(masks, 3);
  EXPECT_EQ(window.menu_activations, 0);
}

TEST_F(KeysWin32, RecordFollowsTheUsersModifiersAndCorrectsAStuckRepress) {
  listen({0xA5});
  user_key(VK_RMENU, false, true);
  user_key(VK_LSHIFT, false);
  settle();
  auto held = keys_win32::held_modifiers();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].vk, 0xA0);
  EXPECT_EQ(held[1].vk, 0xA5);

  // Our re-press of a key the user still holds stays down ...
  keys_win32::send({{0xA0, 0, false, false, mark(Own::repress)}});
  settle();
  EXPECT_TRUE(GetAsyncKeyState(VK_LSHIFT) & 0x8000);
  // ... but one the user has let go meanwhile is released again.
  user_key(VK_RMENU, true, true);
  settle();
  keys_win32::send({{0xA5, 0, false, true, mark(Own::repress)}});
  settle();
  EXPECT_FALSE(GetAsyncKeyState(VK_RMENU) & 0x8000);
  user_key(VK_LSHIFT, true);
  settle();
  EXPECT_TRUE(keys_win32::held_modifiers().empty());
}

// Key-ups made on the lock screen or a UAC prompt never reach the hook:
// a session change forgets the held keys, and a key the system reads as up
// is never re-pressed by the next paste.
TEST_F(KeysWin32, ASessionChangeOrAKeyTheSystemReadsAsUpLeavesNothingHeld) {
  listen({0xA5});
  user_key(VK_LSHIFT, false);
  user_key(VK_LCONTROL, false);
  settle();
  ASSERT_EQ(keys_win32::held_modifiers().size(), 2u);
  HWND session = FindWindowW(keys_win32::SESSION_WINDOW_CLASS, nullptr);
  ASSERT_NE(session, nullptr);
  SendMessageW(session, WM_WTSSESSION_CHANGE, 8 /* WTS_SESSION_UNLOCK */, 0);
  EXPECT_TRUE(keys_win32::held_modifiers().empty());
  user_key(VK_LSHIFT, true);
  user_key(VK_LCONTROL, true);
  settle();

  // The key-up went elsewhere: the hook saw the key-down only.
  user_key(VK_LSHIFT, false);
  settle();
  ASSERT_EQ(keys_win32::held_modifiers().size(), 1u);
  keys_win32::send({{0xA0, 0, true, false, mark(Own::repress)}});  // the system's key-up
  settle();
  EXPECT_TRUE(keys_win32::held_modifiers().empty());
}

}  // namespace
}  // namespace sayvel
