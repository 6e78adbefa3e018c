// ctest-desktop
// The low-level keyboard hook under wine, fed by SendInput (auto-repeat
// included) into a window of the test's own. Nothing here waits for a set
// time: a test waits until what it expects has arrived, and where it
// asserts that something did not happen it first sees a later event come
// through the same path (the hook's queue is served in order, and so is
// the queue of what the hook injects).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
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
  std::condition_variable gate;
  bool hold_presses = false;  // a press waits until this is cleared
  std::vector<std::string> calls;
  std::atomic<int> breaks{0};

  KeyHandlers handlers() {
    return {[this](int code) {
              std::unique_lock l(m);
              gate.wait(l, [&] { return !hold_presses; });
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
  void hold_presses_from_now() {
    std::lock_guard l(m);
    hold_presses = true;
  }
  void release_presses() {
    {
      std::lock_guard l(m);
      hold_presses = false;
    }
    gate.notify_all();
  }
};

int count(const std::vector<std::string>& keys, const std::string& key) {
  return static_cast<int>(std::count(keys.begin(), keys.end(), key));
}

class KeysWin32 : public ::testing::Test {
 protected:
  // A failed test must not leave the dispatch thread waiting in a press.
  void TearDown() override { dispatcher.release_presses(); }

  void listen(const std::set<int>& codes) {
    ASSERT_TRUE(keys::start_hotkey_listener(codes, dispatcher.handlers()));
  }
  // Serves the window until `n` dispatcher calls (presses and releases)
  // have come through.
  bool calls_reach(size_t n) {
    return pump_until([&] { return dispatcher.seen().size() >= n; });
  }
  // Presses and releases right Alt (the hotkey) and waits until the
  // dispatcher has had both: every event before them has then been
  // dispatched too.
  bool hotkey_tap_through(size_t calls_before) {
    user_key(VK_RMENU, false, true);
    user_key(VK_RMENU, true, true);
    return calls_reach(calls_before + 2);
  }
  // Serves the window until its edit control has had `key` (like "up E8")
  // `n` times.
  bool window_has(const std::string& key, int n = 1) {
    return pump_until([&] { return count(window.keys, key) >= n; });
  }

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
  ASSERT_TRUE(calls_reach(4));
  ASSERT_TRUE(pump_until([&] { return dispatcher.breaks >= 1; }));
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
  ASSERT_TRUE(hotkey_tap_through(0));
  ASSERT_TRUE(pump_until([&] { return dispatcher.breaks >= 4 && window.text() == L"aaa"; }))
      << dispatcher.breaks << " lock breaks; " << window.trace;
  EXPECT_EQ(dispatcher.breaks, 4);
  EXPECT_EQ(dispatcher.seen(), (std::vector<std::string>{"press 165", "release 165"}));
  EXPECT_EQ(window.text(), L"aaa");  // nothing is taken from the application
}

TEST_F(KeysWin32, OurOwnMarkedEventsAreNeitherHotkeysNorLockBreaks) {
  listen({0xA5});
  ASSERT_EQ(keys_win32::send({{0xA5, 0, false, true, mark(Own::chord)},
                              {'B', 0, false, false, mark(Own::chord)},
                              {'B', 0, true, false, mark(Own::chord)},
                              {0xA5, 0, true, true, mark(Own::chord)}}),
            4u);
  EXPECT_TRUE(keys_win32::held_modifiers().empty());
  ASSERT_TRUE(hotkey_tap_through(0));  // and the user's own still count
  EXPECT_EQ(dispatcher.seen(), (std::vector<std::string>{"press 165", "release 165"}));
  EXPECT_EQ(dispatcher.breaks, 0);
}

// The press (opening the microphone) is held until the application has had
// the keys typed after it.
TEST_F(KeysWin32, SlowPressDoesNotHoldUpTheKeysTheApplicationGets) {
  listen({0xA5});
  dispatcher.hold_presses_from_now();
  user_key(VK_RMENU, false, true);
  user_key(VK_RMENU, true, true);
  user_key('C', false);
  user_key('C', true);
  EXPECT_TRUE(pump_until([&] { return window.text() == L"c"; })) << window.trace;
  EXPECT_TRUE(dispatcher.seen().empty());  // the press is still being handled
  dispatcher.release_presses();
  EXPECT_TRUE(pump_until([&] { return dispatcher.seen().size() == 2 && dispatcher.breaks == 1; }));
  EXPECT_EQ(dispatcher.seen(), (std::vector<std::string>{"press 165", "release 165"}));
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
  // The window enters the menu while it handles the key-up of Alt.
  listen({0xA3});  // right Alt is no hotkey: the fault
  user_key(VK_RMENU, false, true);
  user_key(VK_RMENU, true, true);
  ASSERT_TRUE(window_has("up 12")) << window.trace;
  EXPECT_EQ(window.menu_activations, 1);

  window.clear();
  listen({0xA5});
  user_key(VK_RMENU, false, true);
  ASSERT_TRUE(window_has("up E8")) << window.trace;  // the finger is still down
  user_key(VK_RMENU, true, true);
  ASSERT_TRUE(window_has("up 12")) << window.trace;
  EXPECT_EQ(window.keys, (std::vector<std::string>{"down 12", "down E8", "up E8", "up 12"}))
      << window.trace;
  EXPECT_EQ(window.menu_activations, 0) << window.trace;

  // One mask per physical press, however long it repeats. (Wine re-arms
  // the lone Alt at each repeated key-down of Alt, so the menu is not
  // asserted here.) A mask for a repeat would be injected before the one
  // of the next press, which is waited for.
  window.clear();
  user_key(VK_RMENU, false, true);
  ASSERT_TRUE(window_has("up E8")) << window.trace;  // the keyboard's repeat delay
  for (int i = 0; i < 3; ++i) user_key(VK_RMENU, false, true);
  user_key(VK_RMENU, true, true);
  user_key(VK_RMENU, false, true);
  ASSERT_TRUE(window_has("up E8", 2)) << window.trace;
  user_key(VK_RMENU, true, true);
  ASSERT_TRUE(calls_reach(6));
  EXPECT_EQ(count(window.keys, "up E8"), 2) << window.trace;
  EXPECT_EQ(dispatcher.seen(),
            (std::vector<std::string>{"press 165", "release 165", "press 165", "release 165",
                                      "press 165", "release 165"}));
}

TEST_F(KeysWin32, F10HotkeyGetsTheMaskAfterEveryKeyDown) {
  listen({0xA5});  // F10 is no hotkey: its release enters the menu
  user_key(VK_F10, false);
  user_key(VK_F10, true);
  ASSERT_TRUE(window_has("up 79")) << window.trace;
  EXPECT_EQ(window.menu_activations, 1);

  window.clear();
  listen({VK_F10});
  for (int i = 1; i <= 3; ++i) {
    user_key(VK_F10, false);
    ASSERT_TRUE(window_has("up E8", i)) << window.trace;
  }
  user_key(VK_F10, true);
  ASSERT_TRUE(window_has("up 79")) << window.trace;
  EXPECT_EQ(count(window.keys, "up E8"), 3) << window.trace;
  EXPECT_EQ(window.menu_activations, 0) << window.trace;
}

TEST_F(KeysWin32, RecordFollowsTheUsersModifiersAndCorrectsAStuckRepress) {
  listen({0xA5});
  user_key(VK_RMENU, false, true);
  user_key(VK_LSHIFT, false);
  ASSERT_TRUE(pump_until([] { return keys_win32::held_modifiers().size() == 2; }));
  auto held = keys_win32::held_modifiers();
  EXPECT_EQ(held[0].vk, 0xA0);
  EXPECT_EQ(held[1].vk, 0xA5);

  // Our re-press of a key the user still holds stays down ...
  keys_win32::send({{0xA0, 0, false, false, mark(Own::repress)}});
  // ... but one the user has let go meanwhile is released again.
  user_key(VK_RMENU, true, true);
  keys_win32::send({{0xA5, 0, false, true, mark(Own::repress)}});
  // The window gets the corrective key-up of Alt last; one of Shift would
  // have been injected before it.
  auto of_key = [&](const std::string& vk) {
    std::vector<std::string> out;
    for (const auto& k : window.keys)
      if (k.ends_with(" " + vk)) out.push_back(k);
    return out;
  };
  ASSERT_TRUE(pump_until([&] { return of_key("12").size() >= 4; })) << window.trace;
  EXPECT_EQ(of_key("12"), (std::vector<std::string>{"down 12", "up 12", "down 12", "up 12"}))
      << window.trace;
  EXPECT_EQ(of_key("10"), (std::vector<std::string>{"down 10", "down 10"})) << window.trace;
  EXPECT_TRUE(GetAsyncKeyState(VK_LSHIFT) & 0x8000);
  EXPECT_FALSE(GetAsyncKeyState(VK_RMENU) & 0x8000);
  user_key(VK_LSHIFT, true);
  ASSERT_TRUE(pump_until([] { return keys_win32::held_modifiers().empty(); }));
}

// Key-ups made on the lock screen or a UAC prompt never reach the hook:
// a session change forgets the held keys, and a key the system reads as up
// is never re-pressed by the next paste.
TEST_F(KeysWin32, ASessionChangeOrAKeyTheSystemReadsAsUpLeavesNothingHeld) {
  listen({0xA5});
  user_key(VK_LSHIFT, false);
  user_key(VK_LCONTROL, false);
  ASSERT_TRUE(pump_until([] { return keys_win32::held_modifiers().size() == 2u; }));
  ASSERT_EQ(keys_win32::held_modifiers().size(), 2u);
  HWND session = FindWindowW(keys_win32::SESSION_WINDOW_CLASS, nullptr);
  ASSERT_NE(session, nullptr);
  SendMessageW(session, WM_WTSSESSION_CHANGE, 8 /* WTS_SESSION_UNLOCK */, 0);
  EXPECT_TRUE(keys_win32::held_modifiers().empty());
  user_key(VK_LSHIFT, true);
  user_key(VK_LCONTROL, true);
  ASSERT_TRUE(pump_until([] { return keys_win32::held_modifiers().size() == 0u; }));

  // The key-up went elsewhere: the hook saw the key-down only.
  user_key(VK_LSHIFT, false);
  ASSERT_TRUE(pump_until([] { return keys_win32::held_modifiers().size() == 1u; }));
  ASSERT_EQ(keys_win32::held_modifiers().size(), 1u);
  keys_win32::send({{0xA0, 0, true, false, mark(Own::repress)}});  // the system's key-up
  ASSERT_TRUE(pump_until([] { return keys_win32::held_modifiers().size() == 0u; }));
  EXPECT_TRUE(keys_win32::held_modifiers().empty());
}

// A hotkey let go of on the secure desktop (a UAC prompt came up while
// it was held): its key-up never reaches the hook. The desktop switch
// (simulated here with the event Windows sends) ends the press as its
// release would, so the recording ends instead of running to the
// watchdog's limit, and forgets the held modifiers.
TEST_F(KeysWin32, ADesktopSwitchReleasesTheHeldHotkeyAndForgetsTheModifiers) {
  LogCapture log;
  listen({0xA5});
  user_key(VK_RMENU, false, true);
  user_key(VK_LSHIFT, false);
  ASSERT_TRUE(calls_reach(1));
  ASSERT_TRUE(pump_until([] { return keys_win32::held_modifiers().size() == 2u; }));
  NotifyWinEvent(EVENT_SYSTEM_DESKTOPSWITCH, GetDesktopWindow(), OBJID_WINDOW, CHILDID_SELF);
  ASSERT_TRUE(calls_reach(2));
  EXPECT_EQ(dispatcher.seen(), (std::vector<std::string>{"press 165", "release 165"}));
  EXPECT_TRUE(keys_win32::held_modifiers().empty());
  EXPECT_TRUE(log.contains("The input desktop changed \u2014 the held keys are released"));
  EXPECT_TRUE(log.contains("Hotkey RELEASED: right alt (VK 0xA5)"));
  // The key-ups come back late (the user let go on the other desktop):
  // nothing; the next press is a press.
  user_key(VK_RMENU, true, true);
  user_key(VK_LSHIFT, true);
  EXPECT_TRUE(hotkey_tap_through(2));
  EXPECT_EQ(dispatcher.seen(),
            (std::vector<std::string>{"press 165", "release 165", "press 165", "release 165"}));
}

}  // namespace
}  // namespace sayvel
