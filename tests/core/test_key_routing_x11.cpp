#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/linux/key_routing_x11.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

using key_routing::Clock;
using key_routing::Route;

// X11 keycodes: Alt_R 108, Control_R 105, Control_L 37, Shift_L 50, a 38, v 55.
const std::set<int> HOTKEYS = {108, 105};

struct Step {
  int keycode;
  bool down;
  Route route;
};

void run_steps(const std::vector<Step>& steps, Clock::time_point now = Clock::now()) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    EXPECT_EQ(key_routing::decide(s.keycode, s.down, now), s.route)
        << "step " << i << ": " << s.keycode << (s.down ? " down" : " up");
  }
}

TEST(KeyRouting, OnePressAndOneReleasePerPhysicalPress) {
  key_routing::start(HOTKEYS, {});
  run_steps({
      {108, true, Route::press},
      {108, true, Route::ignored},  // repeat while held
      {108, true, Route::ignored},
      {108, false, Route::release},
      {108, false, Route::ignored},  // a release without a press
      {105, true, Route::press},
      {108, true, Route::press},  // two hotkeys held together
      {105, false, Route::release},
      {108, false, Route::release},
  });
}

// Every key but the hotkeys ends a lock, a lone modifier too (as the
// Windows hook does).
TEST(KeyRouting, LockBreaksOnceForEveryKeyButTheHotkeys) {
  key_routing::start(HOTKEYS, {});
  run_steps({
      {38, true, Route::lock_break},
      {38, true, Route::ignored},  // auto-repeat
      {38, false, Route::ignored},
      {50, true, Route::lock_break},  // Shift_L alone
      {50, false, Route::ignored},
      {133, true, Route::lock_break},  // Super_L
      {133, false, Route::ignored},
      {37, true, Route::lock_break},  // Control_L
      {37, false, Route::ignored},
      {71, true, Route::lock_break},  // F5, not a hotkey here
      {71, false, Route::ignored},
  });
}

// Right Alt as the layout's AltGr: a key typed while it is held cancels
// that press's recording and its release reports nothing, so two quick
// AltGr characters never make a double tap. Other hotkeys, and AltGr
// alone, behave as before.
TEST(KeyRouting, AKeyTypedWithAnAltGrHotkeyHeldCancelsItsRecording) {
  key_routing::start(HOTKEYS, {}, {108});
  int cancelled = 0;
  auto t = Clock::now();
  EXPECT_EQ(key_routing::decide(108, true, t), Route::press);
  EXPECT_EQ(key_routing::decide(24, true, t, &cancelled), Route::cancel);  // "@" on a German layout
  EXPECT_EQ(cancelled, 108);
  run_steps({
      {24, false, Route::ignored},
      {26, true, Route::lock_break},  // another character: the press is already cancelled
      {26, false, Route::ignored},
      {108, false, Route::ignored},  // no release: no run, no double tap
      {108, true, Route::press},     // the second character's AltGr
      {108, false, Route::release},  // AltGr alone: a dictation as ever
      {105, true, Route::press},     // right Ctrl is no AltGr
      {24, true, Route::lock_break},
      {24, false, Route::ignored},
      {105, false, Route::release},
  });
}

TEST(KeyRouting, ResetForgetsHeldHotkeysUntilTheirRelease) {
  key_routing::start(HOTKEYS, {});
  run_steps({{108, true, Route::press}});
  key_routing::clear_hotkey_state();
  run_steps({
      {108, true, Route::ignored},   // still the same physical press
      {108, false, Route::ignored},  // its release reports nothing
      {108, true, Route::press},     // the next press is fresh
      {108, false, Route::release},
  });
}

TEST(KeyRouting, AnnouncedChordIsIgnoredOnceEachAndOnlyInItsWindow) {
  // Control_L as a hotkey: the paste chord must not start a recording.
  key_routing::start({37}, {});
  auto t0 = Clock::now();
  key_routing::expect_synthetic({{37, true}, {55, true}, {55, false}, {37, false}}, t0);
  run_steps(
      {
          {37, true, Route::ignored},
          {55, true, Route::ignored},
          {55, false, Route::ignored},
          {37, false, Route::ignored},
          {55, true, Route::lock_break},  // a real V afterwards
          {55, false, Route::ignored},
          {37, true, Route::press},
          {37, false, Route::release},
      },
      t0 + std::chrono::milliseconds(20));

  key_routing::expect_synthetic({{55, true}}, t0);
  run_steps({{55, true, Route::lock_break}},
            t0 + key_routing::SYNTHETIC_WINDOW + std::chrono::milliseconds(1));
}

// The paste's view of a key held through its chord: our release and
// press-back of it leave the record alone, the user's own release ends it,
// and the wait for our events ends once they came, or fails when one never
// does.
TEST(KeyRouting, HeldRecordIgnoresOurReleaseAndPressBackAndWaitsForThem) {
  key_routing::start(HOTKEYS, {});
  run_steps({{108, true, Route::press}, {50, true, Route::lock_break}});
  auto held = key_routing::held_keys();
  EXPECT_EQ(std::set<int>(held.begin(), held.end()), (std::set<int>{50, 108}));

  auto ticket = key_routing::expect_synthetic({{108, false}, {108, true}});
  std::thread listener([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    run_steps({{108, false, Route::ignored}, {108, true, Route::ignored}});
  });
  EXPECT_TRUE(key_routing::wait_synthetic(ticket, std::chrono::seconds(5)));
  listener.join();
  EXPECT_TRUE(key_routing::is_held(108));
  run_steps({{108, false, Route::release}});
  EXPECT_FALSE(key_routing::is_held(108));

  // Nothing arrives: the wait ends at its limit, or when the window ends.
  auto lost = key_routing::expect_synthetic({{105, false}});
  EXPECT_FALSE(key_routing::wait_synthetic(lost, std::chrono::milliseconds(50)));
  EXPECT_FALSE(key_routing::wait_synthetic(lost, std::chrono::seconds(5)));
  EXPECT_TRUE(key_routing::wait_synthetic(key_routing::expect_synthetic({}), {}));
}

// The portal's shortcuts report the hotkeys alone and never the paste
// chord: an announced Ctrl does not swallow a Control_L hotkey's press,
// and a held hotkey is no key for the chord to release and press back.
TEST(KeyRouting, HotkeysOnlySourceKeepsNoAnnouncementAndNoHeldKeys) {
  key_routing::start({37, 108}, {}, {}, key_routing::Source::hotkeys_only);
  auto t0 = Clock::now();
  auto ticket = key_routing::expect_synthetic({{37, true}, {55, true}, {55, false}, {37, false}});
  EXPECT_TRUE(key_routing::wait_synthetic(ticket, {}));
  run_steps({{108, true, Route::press}, {37, true, Route::press}, {37, false, Route::release}},
            t0 + std::chrono::milliseconds(20));
  EXPECT_TRUE(key_routing::held_keys().empty());
  EXPECT_FALSE(key_routing::is_held(108));
  run_steps({{108, true, Route::ignored}, {108, false, Route::release}});
}

TEST(KeyRouting, EventsReachHandlersWithLogLinesAndLockBreakOnItsOwnThread) {
  testing::LogCapture logs;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::thread::id break_thread;
  key_routing::start(HOTKEYS, {[&](int k) {
                                 std::lock_guard l(m);
                                 calls.push_back("press " + std::to_string(k));
                               },
                               [&](int k) {
                                 std::lock_guard l(m);
                                 calls.push_back("release " + std::to_string(k));
                               },
                               [&] {
                                 std::lock_guard l(m);
                                 calls.push_back("break");
                                 break_thread = std::this_thread::get_id();
                                 cv.notify_all();
                                 return false;
                               }});
  key_routing::on_key_event(108, true);
  key_routing::on_key_event(108, true);
  key_routing::on_key_event(108, false);
  key_routing::on_key_event(38, true);
  std::unique_lock l(m);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return calls.size() == 3; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"press 108", "release 108", "break"}));
  EXPECT_NE(break_thread, std::this_thread::get_id());
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"INFO Hotkey PRESSED (0x6C)",
                                                    "INFO Hotkey RELEASED (0x6C)"}));
}

TEST(KeyRouting, FailingHandlerIsLoggedAndTheNextEventStillRoutes) {
  testing::LogCapture logs;
  int releases = 0;
  key_routing::start(HOTKEYS, {[](int) { throw std::runtime_error("dispatcher down"); },
                               [&](int) { ++releases; }, nullptr});
  key_routing::on_key_event(105, true);
  key_routing::on_key_event(105, false);
  EXPECT_EQ(releases, 1);
  EXPECT_TRUE(logs.contains("Event callback error: dispatcher down"));
  key_routing::on_key_event(38, true);  // no break_lock given: nothing happens
}

}  // namespace
}  // namespace sayvel
