#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/settings/config.h"
#include "core/windows/hotkey_win.h"
#include "support/log_capture.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// While set, every thread that ends is held up between its work and the
// thread library's own clean-up: on Windows this callback runs at each
// thread's end before the library's (the callbacks run in the order of
// their section names).
std::atomic<bool> g_slow_thread_ends{false};

#ifdef _WIN32
void NTAPI slow_thread_end(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_DETACH && g_slow_thread_ends) Sleep(3);
}

// The process on one processor while the object lives: a new thread then
// runs its short work while its creator yields on starting it, and ends
// before the creator has let go of it.
class OneProcessor {
 public:
  OneProcessor() {
    DWORD_PTR system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &before_, &system);
    SetProcessAffinityMask(GetCurrentProcess(), before_ & (~before_ + 1));
  }
  ~OneProcessor() { SetProcessAffinityMask(GetCurrentProcess(), before_); }

 private:
  DWORD_PTR before_ = 0;
};
#else
struct OneProcessor {};
#endif

}  // namespace

#ifdef _WIN32
extern "C" {
__attribute__((section(".CRT$XLC"), used)) PIMAGE_TLS_CALLBACK sayvel_slow_thread_end =
    slow_thread_end;
}
#endif

namespace sayvel {
namespace {

using namespace hotkey_win;

TEST(HotkeyWinTables, NamesEveryWindowsKeycodeAndInvertExactly) {
  EXPECT_EQ(VK_TO_KB_NAME.size(), 31u);
  EXPECT_EQ(VK_TO_KB_NAME.at(0xA5), "right alt");
  EXPECT_EQ(VK_TO_KB_NAME.at(0x5B), "left windows");
  EXPECT_EQ(VK_TO_KB_NAME.at(0x14), "caps lock");
  EXPECT_EQ(VK_TO_KB_NAME.at(112), "f1");
  EXPECT_EQ(VK_TO_KB_NAME.at(131), "f20");
  ASSERT_EQ(KB_NAME_TO_VK.size(), VK_TO_KB_NAME.size());
  for (const auto& [code, name] : VK_TO_KB_NAME) EXPECT_EQ(KB_NAME_TO_VK.at(name), code) << name;
  for (const auto& [key, code] : config::keycode_table(Platform::windows))
    EXPECT_TRUE(VK_TO_KB_NAME.count(code)) << key;
}

// Records the dispatcher calls; lock breaks arrive on threads of their own.
struct Calls {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
  int breaks = 0;
  std::set<std::thread::id> break_threads;

  KeyHandlers handlers(bool with_break = true) {
    KeyHandlers h;
    h.on_press = [this](int c) {
      std::lock_guard l(m);
      seen.push_back("press " + config::hex_keycode(c));
    };
    h.on_release = [this](int c) {
      std::lock_guard l(m);
      seen.push_back("release " + config::hex_keycode(c));
    };
    h.cancel = [this](int c) {
      std::lock_guard l(m);
      seen.push_back("cancel " + config::hex_keycode(c));
    };
    if (with_break)
      h.break_lock = [this] {
        std::lock_guard l(m);
        ++breaks;
        break_threads.insert(std::this_thread::get_id());
        cv.notify_all();
        return false;
      };
    return h;
  }
  // The guard only keeps a broken test from hanging.
  bool wait_breaks(int n) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return breaks >= n; });
  }
};

TEST(HotkeyWinListener, StartUpLines) {
  struct Case {
    std::set<int> codes;
    bool installs;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{0xA5, 0xA3}, true, {"INFO Global keyboard hook active for: {'right alt', 'right ctrl'}"}},
      {{0xA5, 0xFF},
       true,
       {"WARNING No keyboard mapping for VK 0xFF",
        "INFO Global keyboard hook active for: {'right alt'}"}},
      {{0x07},
       false,
       {"WARNING No keyboard mapping for VK 0x07", "ERROR No valid hotkey mappings found"}},
      {{}, false, {"ERROR No valid hotkey mappings found"}},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    Calls calls;
    bool installs = start(c.codes, calls.handlers());
    if (installs) log_active();
    EXPECT_EQ(installs, c.installs);
    EXPECT_EQ(log.lines(), c.lines);
    for (const auto& r : log.records()) EXPECT_EQ(r.logger, "sayvel.hotkey_win");
  }
}

TEST(HotkeyWinListener, OnePressAndOneReleasePerPhysicalPressWhateverTheRepeats) {
  testing::LogCapture log;
  Calls calls;
  ASSERT_TRUE(start({0xA5, 0xA3}, calls.handlers()));
  on_key_event(0xA5, false);  // a key-up whose key-down was not seen
  on_key_event(0xA5, true);
  for (int i = 0; i < 30; ++i) on_key_event(0xA5, true);  // held for a while
  on_key_event(0xA3, true);                               // both hotkeys at once
  on_key_event(0xA5, false);
  on_key_event(0xA3, false);
  on_key_event(0xA4, true);  // left Alt is not right Alt: a lock break
  on_key_event(0xA4, false);
  EXPECT_EQ(calls.seen,
            (std::vector<std::string>{"press 0xA5", "press 0xA3", "release 0xA5", "release 0xA3"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO Hotkey PRESSED: right alt (VK 0xA5)",
                                                   "INFO Hotkey PRESSED: right ctrl (VK 0xA3)",
                                                   "INFO Hotkey RELEASED: right alt (VK 0xA5)",
                                                   "INFO Hotkey RELEASED: right ctrl (VK 0xA3)"}));
  ASSERT_TRUE(calls.wait_breaks(1));
}

// On a layout with AltGr, right Alt is AltGr: a warning at start, and a
// character typed with it cancels the press's recording and swallows its
// release, so two quick AltGr characters never make a double tap. The left
// Ctrl that AltGr sends with it is no key of its own; right Ctrl and AltGr
// alone are hotkeys as ever; without AltGr nothing changes.
TEST(HotkeyWinListener, OnAnAltGrLayoutACharacterTypedWithRightAltCancelsItsRecording) {
  testing::LogCapture log;
  Calls calls;
  ASSERT_TRUE(start({0xA5, 0xA3}, calls.handlers(), true));
  EXPECT_EQ(log.lines().front(),
            "WARNING The hotkey right alt is AltGr on this keyboard layout: a key typed while it "
            "is held cancels that recording \u2014 choose another hotkey, for instance ctrl_r");
  for (int twice = 0; twice < 2; ++twice) {  // "@@" on a German layout
    on_key_event(0xA2, true, ALTGR_FAKE_CTRL_SCAN);
    on_key_event(0xA5, true);
    on_key_event(0x51, true);  // Q
    on_key_event(0x51, false);
    on_key_event(0xA5, true);  // an auto-repeat of AltGr
    on_key_event(0xA2, false, ALTGR_FAKE_CTRL_SCAN);
    on_key_event(0xA5, false);
  }
  on_key_event(0xA5, true);  // AltGr alone
  on_key_event(0xA5, false);
  on_key_event(0xA3, true);  // right Ctrl held: a typed key is a lock break
  on_key_event(0x51, true);
  on_key_event(0xA3, false);
  EXPECT_EQ(calls.seen,
            (std::vector<std::string>{"press 0xA5", "cancel 0xA5", "press 0xA5", "cancel 0xA5",
                                      "press 0xA5", "release 0xA5", "press 0xA3", "release 0xA3"}));
  ASSERT_TRUE(calls.wait_breaks(1));

  Calls plain;  // a layout without AltGr
  ASSERT_TRUE(start({0xA5}, plain.handlers(), false));
  on_key_event(0xA5, true);
  on_key_event(0x51, true);
  on_key_event(0xA5, false);
  EXPECT_EQ(plain.seen, (std::vector<std::string>{"press 0xA5", "release 0xA5"}));
  ASSERT_TRUE(plain.wait_breaks(1));
}

TEST(HotkeyWinListener, ALayoutHasAltGrWhenACharacterNeedsCtrlAndAlt) {
  EXPECT_FALSE(has_altgr({0x041, 0x141, -1}));  // a, A, none: US
  EXPECT_TRUE(has_altgr({0x041, 0x651}));       // Ctrl+Alt+Q: German "@"
  EXPECT_TRUE(has_altgr({-1, 0x745}));          // Shift+Ctrl+Alt+E
  EXPECT_FALSE(has_altgr({0x241, 0x441}));      // Ctrl alone, Alt alone
}

TEST(HotkeyWinListener, EveryOtherKeyDownBreaksTheLockOnItsOwnThread) {
  Calls calls;
  ASSERT_TRUE(start({0xA5}, calls.handlers()));
  on_key_event(0x41, true);  // 'a'
  on_key_event(0x41, true);  // its auto-repeats
  on_key_event(0x41, true);
  on_key_event(0x41, false);  // key-ups never break
  on_key_event(0xA0, true);   // left Shift alone
  on_key_event(0xA0, false);
  on_key_event(0xE8, true);  // a key without a name
  ASSERT_TRUE(calls.wait_breaks(5));
  std::lock_guard l(calls.m);
  EXPECT_EQ(calls.breaks, 5);
  EXPECT_FALSE(calls.break_threads.count(std::this_thread::get_id()));
  EXPECT_TRUE(calls.seen.empty());
}

// Key-downs in quick succession, with each lock break's thread slow to
// wind down after its work (on Windows, see slow_thread_end): a thread
// may end before its creator has let go of it, and the next one is
// started while the last is still being torn down. Every key-down still
// breaks the lock exactly once.
TEST(HotkeyWinListener, KeyDownsInQuickSuccessionEachBreakTheLockOnce) {
  Calls calls;
  ASSERT_TRUE(start({0xA5}, calls.handlers()));
  constexpr int KEY_DOWNS = 400;
  bool all = false;
  {
    [[maybe_unused]] OneProcessor one;
    g_slow_thread_ends = true;
    for (int i = 0; i < KEY_DOWNS; ++i) on_key_event(0x41 + i % 26, true);
    all = calls.wait_breaks(KEY_DOWNS);
    g_slow_thread_ends = false;
  }
  ASSERT_TRUE(all);
  std::lock_guard l(calls.m);
  EXPECT_EQ(calls.breaks, KEY_DOWNS);
}

TEST(HotkeyWinListener, OtherKeysAreIgnoredWithoutBreakLock) {
  Calls calls;
  ASSERT_TRUE(start({0xA5}, calls.handlers(false)));
  on_key_event(0x41, true);
  on_key_event(0xA5, true);
  EXPECT_EQ(calls.seen, std::vector<std::string>{"press 0xA5"});
}

TEST(HotkeyWinListener, FailingDispatcherEntryKeepsHeldSetInStep) {
  KeyHandlers h;
  int releases = 0;
  h.on_press = [](int) { throw std::runtime_error("microphone"); };
  h.on_release = [&](int) { ++releases; };
  ASSERT_TRUE(start({0xA5}, h));
  EXPECT_THROW(on_key_event(0xA5, true), std::runtime_error);
  on_key_event(0xA5, true);  // the same press, repeating: nothing
  on_key_event(0xA5, false);
  EXPECT_EQ(releases, 1);
}

TEST(HotkeyWinMask, FirstKeyDownOfAltOrWindowsHotkeysAndEveryF10KeyDown) {
  struct Step {
    int vk;
    bool down;
    bool mask;
  };
  MaskState state({0xA5, 0x5B, 0x79, 0xA3});
  const Step steps[] = {
      {0xA5, true, true},   {0xA5, true, false}, {0xA5, true, false},  // repeats
      {0xA5, false, false}, {0xA5, true, true},                        // the next press
      {0xA5, false, false}, {0x5B, true, true},  {0x5B, true, false},
      {0x5B, false, false}, {0x79, true, true},  {0x79, true, true},  // F10 re-arms each time
      {0x79, false, false}, {0xA3, true, false},                      // right Ctrl: no menu
      {0xA4, true, false},                                            // left Alt: not a hotkey
  };
  for (size_t i = 0; i < std::size(steps); ++i)
    EXPECT_EQ(state.wants_mask(steps[i].vk, steps[i].down), steps[i].mask) << "step " << i;
}

TEST(HotkeyWinOwnEvents, MarkerTellsOurEventsFromEveryoneElses) {
  EXPECT_TRUE(is_own_event(mark(Own::chord)));
  EXPECT_TRUE(is_own_event(mark(Own::mask)));
  EXPECT_FALSE(is_own_event(0));
  EXPECT_FALSE(is_own_event(OWN_EVENT_MARK));
  EXPECT_FALSE(is_own_event(0x12345678));
}

constexpr int CTRL_SCAN = 0x1D, V_SCAN = 0x2F;

std::vector<Stroke> chord() {
  auto c = mark(Own::chord);
  return {{vk::CONTROL, CTRL_SCAN, false, false, c},
          {vk::V, V_SCAN, false, false, c},
          {vk::V, V_SCAN, true, false, c},
          {vk::CONTROL, CTRL_SCAN, true, false, c}};
}
std::vector<Stroke> mask() {
  return {{vk::MASK, 0, false, false, mark(Own::mask)},
          {vk::MASK, 0, true, false, mark(Own::mask)}};
}
std::vector<Stroke> cat(std::initializer_list<std::vector<Stroke>> parts) {
  std::vector<Stroke> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Stroke up(int v, int scan, bool ext) {
  return {v, scan, true, ext, mark(Own::chord)};
}
Stroke down(int v, int scan, bool ext) {
  return {v, scan, false, ext, mark(Own::repress)};
}

TEST(HotkeyWinPasteChord, ReachesTheApplicationAsExactlyCtrlV) {
  struct Case {
    const char* held_keys;
    std::vector<HeldKey> held;
    std::vector<Stroke> strokes;
  };
  const Case cases[] = {
      {"nothing", {}, chord()},
      // The hook reports right Alt typed under X without the extended flag;
      // it is sent extended all the same, or left Alt would be released.
      {"right alt (the hotkey)",
       {{vk::ALT_RIGHT, 0x38, false}},
       cat({mask(),
            {up(vk::ALT_RIGHT, 0x38, true)},
            chord(),
            {down(vk::ALT_RIGHT, 0x38, true)},
            mask()})},
      {"right ctrl",
       {{vk::CTRL_RIGHT, 0x1D, true}},
       cat({{up(vk::CTRL_RIGHT, 0x1D, true)}, chord(), {down(vk::CTRL_RIGHT, 0x1D, true)}})},
      {"left shift",
       {{vk::SHIFT_LEFT, 0x2A, false}},
       cat({{up(vk::SHIFT_LEFT, 0x2A, false)}, chord(), {down(vk::SHIFT_LEFT, 0x2A, false)}})},
      {"AltGr: right alt and its left ctrl",
       {{vk::CTRL_LEFT, ALTGR_FAKE_CTRL_SCAN, false}, {vk::ALT_RIGHT, 0x38, true}},
       cat({mask(),
            {up(vk::CTRL_LEFT, 0x1D, false), up(vk::ALT_RIGHT, 0x38, true)},
            chord(),
            {down(vk::ALT_RIGHT, 0x38, true)},
            mask()})},
      {"left windows",
       {{vk::WINDOWS_LEFT, 0x5B, true}},
       cat({mask(),
            {up(vk::WINDOWS_LEFT, 0x5B, true)},
            chord(),
            {down(vk::WINDOWS_LEFT, 0x5B, true)},
            mask()})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paste_chord(c.held, CTRL_SCAN, V_SCAN), c.strokes) << c.held_keys;
}

TEST(HotkeyWinPasteChord, RecordHoldsWhatTheUserHoldsNow) {
  KeyRecord record;
  record.note(vk::ALT_RIGHT, 0x38, true, true);
  record.note(vk::ALT_RIGHT, 0x38, true, true);  // auto-repeat
  record.note(vk::CTRL_LEFT, ALTGR_FAKE_CTRL_SCAN, false, true);
  record.note(0x41, 0x1E, false, true);  // not a modifier
  record.note(vk::SHIFT_LEFT, 0x2A, false, true);
  record.note(vk::SHIFT_LEFT, 0x2A, false, false);
  EXPECT_EQ(record.held(), (std::vector<HeldKey>{{vk::CTRL_LEFT, ALTGR_FAKE_CTRL_SCAN, false},
                                                 {vk::ALT_RIGHT, 0x38, true}}));
  EXPECT_TRUE(record.holds(vk::ALT_RIGHT));
  EXPECT_FALSE(record.holds(vk::CTRL_LEFT));  // only AltGr's, not the user's own
  record.note(vk::CTRL_LEFT, ALTGR_FAKE_CTRL_SCAN, false, false);
  record.note(vk::ALT_RIGHT, 0x38, true, false);
  EXPECT_TRUE(record.held().empty());
}

// Real hook removal cannot happen under wine: the decision is tested here.
TEST(HotkeyWinHookWatch, InputThatNeitherHookSawForAWhileMeansTheKeyboardHookIsGone) {
  struct Case {
    const char* name;
    std::uint32_t input, key, mouse;
    bool removed;
  };
  const Case cases[] = {
      {"typing, seen", 10000, 10000, 500, false},
      {"mouse only, seen by the mouse hook", 10000, 500, 9990, false},
      {"input a moment ago, not yet seen", 10000, 9000, 8500, false},
      {"input long after both hooks went quiet", 10000, 7000, 6000, true},
      {"a hook event newer than the input", 10000, 10500, 0, false},
      {"across the tick's wrap", 1500, 0xFFFFF000u, 0xFFFFF000u, true},
      {"across the wrap, seen", 100, 0xFFFFFF00u, 90, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hook_removed(c.input, c.key, c.mouse), c.removed);
  }
}

TEST(HotkeyWinPasteChord, RecordForgetsKeysTheSystemReadsAsUpAndAllAtASessionChange) {
  KeyRecord record;
  record.note(vk::SHIFT_LEFT, 0x2A, false, true);
  record.note(vk::CTRL_LEFT, 0x1D, false, true);
  record.forget_released([](int vk_code) { return vk_code == vk::SHIFT_LEFT; });
  EXPECT_EQ(record.held(), (std::vector<HeldKey>{{vk::SHIFT_LEFT, 0x2A, false}}));
  record.clear();
  EXPECT_TRUE(record.held().empty());

  Calls calls;  // the held hotkey is forgotten too: its next key-down is a press
  ASSERT_TRUE(start({0xA5}, calls.handlers()));
  on_key_event(0xA5, true);
  clear_held();
  on_key_event(0xA5, true);
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"press 0xA5", "press 0xA5"}));
}

// A hotkey let go of on the secure desktop: its key-up never comes, and
// the desktop switch ends the press as the release would; the next
// key-down is a press again. A press that an AltGr chord cancelled ends
// without a release.
TEST(HotkeyWinDesktopSwitch, HeldHotkeysAreReleasedAsTheirKeyUpWouldAndNothingStaysHeld) {
  testing::LogCapture log;
  Calls calls;
  ASSERT_TRUE(start({0xA5, 0xA3}, calls.handlers()));
  on_key_event(0xA5, true);
  on_key_event(0xA3, true);
  release_held();
  EXPECT_EQ(calls.seen,
            (std::vector<std::string>{"press 0xA5", "press 0xA3", "release 0xA5", "release 0xA3"}));
  EXPECT_TRUE(log.contains("Hotkey RELEASED: right alt (VK 0xA5)"));
  on_key_event(0xA5, false);  // the lost key-up, late: nothing
  release_held();             // nothing held: nothing
  on_key_event(0xA5, true);
  EXPECT_EQ(calls.seen.back(), "press 0xA5");
  EXPECT_EQ(calls.seen.size(), 5u);

  Calls altgr;
  ASSERT_TRUE(start({0xA5}, altgr.handlers(), true));
  on_key_event(0xA5, true);
  on_key_event('Q', true);  // AltGr+Q: a character, the press is cancelled
  release_held();
  on_key_event(0xA5, true);
  EXPECT_EQ(altgr.seen, (std::vector<std::string>{"press 0xA5", "cancel 0xA5", "press 0xA5"}));
}

TEST(HotkeyWinPasteChord, CorrectiveKeyUpOnlyForOurRepressOfAKeyLetGoMeanwhile) {
  KeyRecord record;
  record.note(vk::SHIFT_LEFT, 0x2A, false, true);
  auto repress = mark(Own::repress);
  // The user let go of right Alt before our batch came through.
  EXPECT_EQ(correction(vk::ALT_RIGHT, 0x38, true, repress, record),
            (Stroke{vk::ALT_RIGHT, 0x38, true, true, mark(Own::correction)}));
  EXPECT_EQ(correction(vk::SHIFT_LEFT, 0x2A, true, repress, record), std::nullopt);  // still held
  EXPECT_EQ(correction(vk::CONTROL, 0x1D, true, mark(Own::chord), record), std::nullopt);
  EXPECT_EQ(correction(vk::ALT_RIGHT, 0x38, false, repress, record), std::nullopt);
  EXPECT_EQ(correction(vk::ALT_RIGHT, 0x38, true, 0, record), std::nullopt);  // the user's own
}

}  // namespace
}  // namespace sayvel
