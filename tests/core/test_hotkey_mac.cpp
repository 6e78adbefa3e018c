// macOS keyboard capture decisions: the hotkey split and its log lines, the
// event-tap callback's routing, and the modifier poller driven by a scripted
// flag source and a fake clock, first cycle by cycle, then as a thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/macos/hotkey_mac.h"
#include "core/settings/config.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

using namespace hotkey_mac;
using namespace tap_event;
using Lines = std::vector<std::string>;

int mac(const char* name) {
  return *config::keycode_of(name, Platform::macos);
}

std::set<int> codes(std::initializer_list<const char*> names) {
  std::set<int> out;
  for (const char* n : names) out.insert(mac(n));
  return out;
}

TEST(HotkeyMacSplit, ClassifiesAndNamesInTableOrder) {
  struct Case {
    std::set<int> hotkeys;
    std::set<int> poller, callback;
    Lines lines;
  } cases[] = {
      // The defaults: poller only, listed in table order, not settings order.
      {codes({"alt_r", "ctrl_r"}),
       codes({"alt_r", "ctrl_r"}),
       {},
       {"Modifier hotkeys via poller: ['ctrl_r', 'alt_r']"}},
      // An F key has no underscore name: its callback list is empty.
      {codes({"f5", "ctrl_r"}),
       codes({"ctrl_r"}),
       codes({"f5"}),
       {"Modifier hotkeys via callback: []", "Modifier hotkeys via poller: ['ctrl_r']"}},
      // The alias gives the left key and is listed under its own name.
      {codes({"alt"}), codes({"alt_l"}), {}, {"Modifier hotkeys via poller: ['alt_l']"}},
      // Caps Lock is a modifier without a flag mask: tracked by nothing.
      {codes({"caps_lock"}), {}, {}, {}},
      {codes({"cmd_l", "cmd_r"}),
       codes({"cmd_l", "cmd_r"}),
       {},
       {"Modifier hotkeys via poller: ['cmd_l', 'cmd_r']"}},
  };
  for (const auto& c : cases) {
    HotkeySplit split = classify_modifier_hotkeys(c.hotkeys);
    EXPECT_EQ(split.poller_codes, c.poller);
    EXPECT_EQ(split.callback_codes, c.callback);
    EXPECT_EQ(split_log_lines(split), c.lines);
  }
}

TEST(HotkeyMacSplit, FlagMasksAreTheDeviceDependentBits) {
  EXPECT_EQ(MODIFIER_TO_NS_FLAG.size(), 8u);
  EXPECT_EQ(MODIFIER_TO_NS_FLAG.at(mac("ctrl_l")), 0x0001u);
  EXPECT_EQ(MODIFIER_TO_NS_FLAG.at(mac("ctrl_r")), 0x2000u);
  EXPECT_EQ(MODIFIER_TO_NS_FLAG.at(mac("shift_l")), 0x0002u);
  EXPECT_EQ(MODIFIER_TO_NS_FLAG.at(mac("shift_r")), 0x0004u);
  EXPECT_EQ(MODIFIER_TO_NS_FLAG.at(mac("alt_l")), 0x0020u);
  EXPECT_EQ(MODIFIER_TO_NS_FLAG.at(mac("alt_r")), 0x0040u);
  EXPECT_EQ(MODIFIER_TO_NS_FLAG.at(mac("cmd_l")), 0x0008u);
  EXPECT_EQ(MODIFIER_TO_NS_FLAG.at(mac("cmd_r")), 0x0010u);
  EXPECT_FALSE(MODIFIER_TO_NS_FLAG.count(mac("caps_lock")));
  EXPECT_EQ(TAP_EVENT_MASK, 0x1C00u);
}

TEST(HotkeyMacTap, RoutesEachEvent) {
  const int A = 0, F5 = mac("f5"), ALT_R = mac("alt_r"), SHIFT_L = mac("shift_l"),
            CAPS = mac("caps_lock");
  const std::set<int> hotkeys{F5, ALT_R, CAPS};
  struct Case {
    TapEvent event;
    bool has_break_lock;
    TapAction action;
  } cases[] = {
      {{EVENT_KEY_DOWN, F5, false}, true, TapAction::press},
      {{EVENT_KEY_DOWN, F5, true}, true, TapAction::pass},  // auto-repeat
      {{EVENT_KEY_UP, F5, false}, true, TapAction::release},
      {{EVENT_FLAGS_CHANGED, ALT_R, false}, true, TapAction::pass},  // the poller's
      {{EVENT_KEY_DOWN, A, false}, true, TapAction::break_lock},
      {{EVENT_KEY_DOWN, A, true}, true, TapAction::pass},
      {{EVENT_KEY_UP, A, false}, true, TapAction::pass},
      {{EVENT_KEY_DOWN, A, false}, false, TapAction::pass},  // no lock-break operation
      // A lone modifier that is not a hotkey sends flags-changed only.
      {{EVENT_FLAGS_CHANGED, SHIFT_L, false}, true, TapAction::pass},
      // Caps Lock as a hotkey is neither reported nor another key.
      {{EVENT_KEY_DOWN, CAPS, false}, true, TapAction::pass},
      {{EVENT_FLAGS_CHANGED, CAPS, false}, true, TapAction::pass},
  };
  for (const auto& c : cases)
    EXPECT_EQ(route_tap_event(c.event, hotkeys, c.has_break_lock), c.action)
        << c.event.type << " " << c.event.keycode << " " << c.event.autorepeat;
}

// Records handler calls and holds spawned tasks until the test runs them.
struct Recorder {
  Lines calls;
  std::vector<std::function<void()>> spawned;
  KeyHandlers handlers(bool with_break = true) {
    KeyHandlers h;
    h.on_press = [this](int code) { calls.push_back("press " + config::hex_keycode(code)); };
    h.on_release = [this](int code) { calls.push_back("release " + config::hex_keycode(code)); };
    if (with_break)
      h.break_lock = [this] {
        calls.push_back("break_lock");
        return false;
      };
    return h;
  }
  Spawn spawn() {
    return [this](std::function<void()> task) { spawned.push_back(std::move(task)); };
  }
  void run_spawned() {
    for (auto& t : spawned) t();
    spawned.clear();
  }
};

TEST(HotkeyMacTap, CallbackLogsCallsAndBreaksOnAThreadOfItsOwn) {
  testing::LogCapture log;
  Recorder rec;
  const int F5 = mac("f5");
  auto callback = create_event_callback({F5}, rec.handlers(), rec.spawn());
  callback({EVENT_KEY_DOWN, F5, false});
  callback({EVENT_KEY_DOWN, F5, true});
  callback({EVENT_KEY_UP, F5, false});
  callback({EVENT_KEY_DOWN, 0, false});
  EXPECT_EQ(rec.calls, (Lines{"press 0x60", "release 0x60"}));
  ASSERT_EQ(rec.spawned.size(), 1u);  // the lock break is not run on the tap's thread
  rec.run_spawned();
  EXPECT_EQ(rec.calls.back(), "break_lock");
  EXPECT_EQ(log.lines(), (Lines{"INFO Hotkey PRESSED (0x60)", "INFO Hotkey RELEASED (0x60)"}));
}

TEST(HotkeyMacTap, HandlerFailureIsLoggedAndTheNextEventHandled) {
  testing::LogCapture log;
  Recorder rec;
  KeyHandlers h = rec.handlers();
  int presses = 0;
  h.on_press = [&](int) {
    if (++presses == 1) throw std::runtime_error("dispatcher broke");
  };
  auto callback = create_event_callback({mac("f5")}, h, rec.spawn());
  callback({EVENT_KEY_DOWN, mac("f5"), false});
  callback({EVENT_KEY_DOWN, mac("f5"), false});
  EXPECT_EQ(presses, 2);
  auto records = log.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].message, "Event callback error: dispatcher broke");
  EXPECT_EQ(records[1].level, log::Level::error);
  EXPECT_NE(records[1].record.find('\n'), std::string::npos);  // with its trace
  EXPECT_EQ(records[1].logger, "sayvel.hotkey_mac");
}

// The poller's world: the flags it will read, the key-down age, the clock.
struct World {
  std::uint64_t flags = 0;
  double key_down_age = 100.0;
  double clock = 1000.0;
  bool locked = false;
  bool flags_fail = false;
  PollerReadings readings() {
    return {[this]() -> std::uint64_t {
              if (flags_fail) throw std::runtime_error("no HID state");
              return flags;
            },
            [this] { return key_down_age; }, [this] { return clock; }};
  }
};

const std::uint64_t ALT_R_MASK = 0x40, CTRL_R_MASK = 0x2000;

struct PollerFixture : ::testing::Test {
  testing::LogCapture log;
  Recorder rec;
  World world;
  std::shared_ptr<PollerState> state = std::make_shared<PollerState>();
  std::unique_ptr<ModifierPoller> poller;
  void make(std::set<int> poller_codes, bool with_break = true, bool with_locked = true) {
    std::function<bool()> is_locked;
    if (with_locked) is_locked = [this] { return world.locked; };
    poller = std::make_unique<ModifierPoller>(poller_codes, rec.handlers(with_break), is_locked,
                                              world.readings(), state, rec.spawn());
    poller->begin();
    log.clear();
  }
  void cycle(std::uint64_t flags) {
    world.flags = flags;
    poller->cycle();
  }
};

TEST_F(PollerFixture, StartLineListsTrackedCodesInLowerCaseHex) {
  poller = std::make_unique<ModifierPoller>(codes({"alt_r", "ctrl_r", "caps_lock", "f5"}),
                                            rec.handlers(), nullptr, world.readings(), state);
  poller->begin();
  EXPECT_EQ(log.messages(),
            (Lines{"Poller loop starting \u2014 tracking keycodes: ['0x3d', '0x3e']"}));
}

TEST_F(PollerFixture, ReportsEdgesInTrackingOrder) {
  make(codes({"alt_r", "ctrl_r"}));
  cycle(0x100 | ALT_R_MASK | CTRL_R_MASK);  // both within one cycle; other bits ignored
  cycle(ALT_R_MASK | CTRL_R_MASK);          // held: nothing
  cycle(CTRL_R_MASK);
  cycle(0);
  EXPECT_EQ(rec.calls, (Lines{"press 0x3D", "press 0x3E", "release 0x3D", "release 0x3E"}));
  EXPECT_EQ(log.messages(),
            (Lines{"Hotkey PRESSED (poller, 0x3D)", "Hotkey PRESSED (poller, 0x3E)",
                   "Hotkey RELEASED (poller, 0x3D)", "Hotkey RELEASED (poller, 0x3E)"}));
}

TEST_F(PollerFixture, WatchdogResetSwallowsTheReleaseUntilAllKeysAreUp) {
  make(codes({"alt_r", "ctrl_r"}));
  cycle(ALT_R_MASK);
  state->force_reset = true;
  cycle(ALT_R_MASK);  // the reset cycle reads nothing
  EXPECT_FALSE(state->force_reset);
  EXPECT_TRUE(poller->waiting_for_release());
  cycle(ALT_R_MASK);
  state->force_reset = true;  // a second reset while waiting starts the wait afresh
  cycle(0);
  cycle(CTRL_R_MASK);  // still a tracked key down
  cycle(0);            // released: ready, no edge in this cycle
  cycle(ALT_R_MASK);   // a fresh press
  EXPECT_EQ(rec.calls, (Lines{"press 0x3D", "press 0x3D"}));
  const std::string RESET =
      "Modifier poller state reset by watchdog \u2014 waiting for key release";
  EXPECT_EQ(log.messages(),
            (Lines{"Hotkey PRESSED (poller, 0x3D)", RESET, RESET,
                   "Key released \u2014 poller ready", "Hotkey PRESSED (poller, 0x3D)"}));
}

TEST_F(PollerFixture, LockBreakFallbackWindows) {
  make(codes({"alt_r"}));
  world.locked = true;
  const std::string LINE = "Lock break detected via poller (keyDown fallback)";
  struct Step {
    double age;
    double clock_step;
    bool breaks;
  } steps[] = {
      {0.09, 0.0, true},    // a fresh key-down
      {0.04, 0.05, false},  // the same key-down, 0.05 s later: inside the 0.5 s gap
      {0.1, 0.6, false},    // not below 0.1 s
      {0.05, 0.0, true},    // 0.65 s after the last break
  };
  int breaks = 0;
  for (const auto& s : steps) {
    world.key_down_age = s.age;
    world.clock += s.clock_step;
    cycle(0);
    if (s.breaks) ++breaks;
    EXPECT_EQ(rec.spawned.size(), static_cast<std::size_t>(breaks)) << s.age;
  }
  rec.run_spawned();
  EXPECT_EQ(rec.calls, (Lines{"break_lock", "break_lock"}));
  EXPECT_EQ(log.messages(), (Lines{LINE, LINE}));

  // Not locked, or a cycle that has just reported a press: no break.
  world.clock += 1.0;
  world.key_down_age = 0.0;
  world.locked = false;
  cycle(0);
  world.locked = true;
  cycle(ALT_R_MASK);
  EXPECT_TRUE(rec.spawned.empty());
}

TEST_F(PollerFixture, LockBreakFallbackNeedsBothOperations) {
  for (auto [with_break, with_locked] : {std::pair{false, true}, std::pair{true, false}}) {
    make(codes({"alt_r"}), with_break, with_locked);
    world.locked = true;
    world.key_down_age = 0.0;
    world.clock += 1.0;
    cycle(0);
    EXPECT_TRUE(rec.spawned.empty());
  }
}

TEST_F(PollerFixture, ErrorKeepsTheRecordedStateSoTheEdgeComesAgain) {
  int presses = 0;
  poller =
      std::make_unique<ModifierPoller>(codes({"alt_r"}),
                                       KeyHandlers{[&](int) {
                                                     if (++presses == 1)
                                                       throw std::runtime_error("dispatcher busy");
                                                   },
                                                   [](int) {},
                                                   {}},
                                       nullptr, world.readings(), state);
  poller->begin();
  log.clear();
  world.flags_fail = true;
  cycle(ALT_R_MASK);
  world.flags_fail = false;
  cycle(ALT_R_MASK);  // the press fails: not recorded
  cycle(ALT_R_MASK);  // so it is reported again
  cycle(ALT_R_MASK);
  EXPECT_EQ(presses, 2);
  EXPECT_EQ(log.messages(),
            (Lines{"Poller error: no HID state", "Hotkey PRESSED (poller, 0x3D)",
                   "Poller error: dispatcher busy", "Hotkey PRESSED (poller, 0x3D)"}));
  EXPECT_EQ(log.records()[0].level, log::Level::error);
}

// The thread: a scripted sleep advances the fake clock and sets the flags
// the next cycle reads, then ends the thread.
TEST(HotkeyMacPollerThread, WaitsThenReportsAKeyAlreadyHeldInTheFirstCycle) {
  testing::LogCapture log;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  Lines calls;
  std::vector<double> sleeps;
  std::uint64_t flags = ALT_R_MASK;  // held when the program starts
  PollerTiming timing;
  timing.sleep = [&](double seconds) {
    std::lock_guard lock(mutex);
    sleeps.push_back(seconds);
    if (sleeps.size() == 3) flags = 0;
    if (sleeps.size() < 4) return true;
    done = true;
    done_cv.notify_all();
    return false;
  };
  KeyHandlers h;
  h.on_press = [&](int code) { calls.push_back("press " + std::to_string(code)); };
  h.on_release = [&](int code) { calls.push_back("release " + std::to_string(code)); };
  auto state = start_modifier_poller(
      codes({"alt_r"}), h, nullptr, {[&] { return flags; }, [] { return 9.0; }, [] { return 0.0; }},
      timing);
  ASSERT_TRUE(state);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done_cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
  EXPECT_EQ(sleeps, (std::vector<double>{0.5, 0.05, 0.05, 0.05}));
  EXPECT_EQ(calls, (Lines{"press 61", "release 61"}));
  // The start line comes from the thread, so it may precede the caller's.
  EXPECT_TRUE(log.contains("Modifier key poller active (20Hz)"));
  EXPECT_TRUE(log.contains("Poller loop starting \u2014 tracking keycodes: ['0x3d']"));
}

}  // namespace
}  // namespace sayvel
