// ctest-desktop
// The lone right Alt in wine's notepad, typed as real X keys (xte): held
// alone and let go, it puts notepad into menu mode and the paste that
// follows is lost; with right Alt as the hotkey the mask comes between its
// press and its release, and the paste lands.
#include <gtest/gtest.h>

#include "platform/keys.h"
#include "platform/paste.h"
#include "win_test_support.h"

namespace sayvel {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class MenuMaskNotepad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(notepad.window(), nullptr) << "notepad did not start";
    edit = notepad.child(L"Edit");
    ASSERT_NE(edit, nullptr);
    // Without a window manager X sends keys to wine only once its window
    // has the X focus.
    ASSERT_TRUE(
        run_unix("xdotool search --name '^Untitled - Notepad$' | head -n 1 | "
                 "xargs -r xdotool windowfocus --sync"));
    ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == notepad.window(); }));
  }
  void listen(const std::set<int>& codes) {
    ASSERT_TRUE(keys::start_hotkey_listener(codes, {[](int) {}, [](int) {}, [] { return false; }}));
  }
  // A dictation's end: right Alt pressed and let go alone, then the paste.
  void hold_right_alt_then_paste(const std::string& text) {
    ASSERT_TRUE(run_unix("xte 'keydown Alt_R'"));
    pump_for(300ms);
    ASSERT_TRUE(run_unix("xte 'keyup Alt_R'"));
    pump_for(300ms);
    paste::paste(text, true);
    pump_for(300ms);
  }
  std::wstring notepad_text() { return TestWindow::window_text(edit); }

  WineProgram notepad{L"notepad.exe", L"Notepad"};
  HWND edit = nullptr;
};

TEST_F(MenuMaskNotepad, LoneRightAltLosesThePasteWithoutTheMask) {
  listen({0xA3});  // right Alt is no hotkey here
  hold_right_alt_then_paste("lost words");
  EXPECT_EQ(notepad_text(), L"");
  run_unix("xte 'key Escape'");
}

TEST_F(MenuMaskNotepad, RightAltHotkeyGetsTheMaskAndThePasteLands) {
  KeyTrace trace;
  listen({0xA5});
  hold_right_alt_then_paste("dictated words");
  EXPECT_EQ(trace.of({0xA5, 0xE8}),
            (std::vector<std::string>{"down A5", "down E8", "up E8", "up A5"}));
  EXPECT_EQ(notepad_text(), L"dictated words");
}

}  // namespace
}  // namespace sayvel
