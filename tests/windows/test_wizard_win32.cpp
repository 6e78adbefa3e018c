// The Windows first-launch wizard under wine: each screen walked with
// Return, the button and the link, its pixels read from the screen, and
// every exit (Next on the last screen, Escape, the close button) checked
// against the settings file.
// ctest-desktop
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "core/settings/config.h"
#include "core/ui/onboarding_gate.h"
#include "core/ui/ui_text.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "windows/ui_driver_win32.h"
#include "windows/wizard_win32.h"

namespace sayvel {
namespace {

using namespace testing;
using namespace wizard_win32;

class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", dir.path().wstring().c_str());
    write_file(dir.path() / "config.json", "{}");
  }
  void TearDown() override {
    if (window && IsWindow(window)) PostMessageW(window, WM_CLOSE, 0, 0);
    if (done.valid()) done.wait_for(5s);
    SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", nullptr);
  }

  void open() {
    Options options;
    options.open_url = [this](const std::string& url) {
      std::lock_guard lock(mutex);
      opened_urls.push_back(url);
    };
    done = std::async(std::launch::async, [this, options] { show_onboarding(settings, options); });
    window = wait_for_window(WINDOW_CLASS, L"Sayvel");
    ASSERT_TRUE(window);
    bring_to_front(window);
  }

  config::Json stored() { return config::Json::parse(read_file(dir.path() / "config.json")); }
  std::wstring page() { return text_of(control(window, ID_PAGE)); }
  bool gone() { return done.wait_for(5s) == std::future_status::ready && !IsWindow(window); }

  // Checks the colours every screen shares, and saves the screenshot.
  void check_screen(const std::string& name) {
    std::this_thread::sleep_for(250ms);
    Screenshot shot;
    shot.save(window, screenshot_path("wizard_" + name));
    const unsigned bg = hex(COLOR_BG);
    EXPECT_EQ(shot.at(window, 5, 5), bg) << name;
    EXPECT_EQ(shot.at(window, 495, 395), bg) << name;
    RECT title = rect_in_parent(control(window, ID_TITLE));
    EXPECT_EQ(shot.at(window, title.right - 2, title.top + 2), bg) << name;
    // Title and body text in #f5f5f5 (antialiasing aside, some pixels are exact).
    EXPECT_GT(shot.count(window, title, hex(COLOR_TEXT)), 20) << name;
    RECT body = rect_in_parent(control(window, ID_BODY));
    EXPECT_GT(shot.count(window, body, hex(COLOR_TEXT)), 20) << name;
    // The Next button: #6366f1 at its corners, white text inside.
    RECT next = rect_in_parent(control(window, ID_NEXT));
    EXPECT_EQ(next.right, NAV_ROW_BOX.x + NAV_ROW_BOX.width) << name;
    EXPECT_EQ(next.top, NAV_ROW_BOX.y) << name;
    EXPECT_EQ(shot.at(window, next.left + 2, next.top + 2), hex(COLOR_ACCENT)) << name;
    EXPECT_GT(shot.count(window, next, 0xffffff), 10) << name;
    // The page label in #888888.
    RECT label = rect_in_parent(control(window, ID_PAGE));
    EXPECT_EQ(label.top, NAV_ROW_BOX.y + PAGE_TOP) << name;
    EXPECT_GT(shot.count(window, label, hex(COLOR_MUTED)), 5) << name;
  }

  ScratchDir dir;
  LogCapture log;
  config::Settings settings;
  std::future<void> done;
  HWND window = nullptr;
  std::mutex mutex;
  std::vector<std::string> opened_urls;
};

TEST_F(Wizard, OpensCentredAtFiveHundredByFourHundredInFrontForAMoment) {
  open();
  EXPECT_TRUE(log.contains("show_onboarding: creating wizard (Windows, Win32)"));
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, WIDTH);
  EXPECT_EQ(client.bottom, HEIGHT);
  RECT outer;
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - WIDTH) / 2);
  EXPECT_EQ(outer.top, (GetSystemMetrics(SM_CYSCREEN) - HEIGHT) / 2);
  EXPECT_FALSE(GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME);
  EXPECT_TRUE(
      wait_until([&] { return !(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST); }, 2s));
}

TEST_F(Wizard, WalksTheFourScreensWithReturnAndSavesTheKeyAndTheCompletion) {
  open();
  const auto& screens = onboarding::screens(Platform::windows);
  HWND entry = control(window, ID_KEY);
  HWND link = control(window, ID_LINK);
  for (std::size_t i = 0; i < screens.size(); ++i) {
    SCOPED_TRACE(screens[i].id);
    // The Return that leads here is handled on the wizard's thread.
    ASSERT_TRUE(wait_until([&] { return page() == std::to_wstring(i + 1) + L" / 4"; }));
    EXPECT_EQ(win::narrow(text_of(control(window, ID_TITLE))), screens[i].title);
    EXPECT_EQ(win::narrow(text_of(control(window, ID_NEXT))),
              screens[i].next_label.value_or("Next"));
    EXPECT_EQ(page(), std::to_wstring(i + 1) + L" / 4");
    EXPECT_EQ(IsWindowVisible(entry) != 0, screens[i].has_key_entry);
    EXPECT_EQ(IsWindowVisible(link) != 0, screens[i].has_key_entry);
    check_screen(screens[i].id);
    if (screens[i].has_key_entry) {
      // Return is Next also while the entry has the focus.
      EXPECT_EQ(GetFocus() == entry || GetForegroundWindow() == window, true);
      type_text(L"  gsk_wizard_key  ");
    }
    press_key(VK_RETURN);
  }
  ASSERT_TRUE(gone());
  EXPECT_EQ(stored()["groq_api_key"], "gsk_wizard_key");
  EXPECT_EQ(stored()["onboarding_completed"], true);
  EXPECT_TRUE(log.contains("Groq API key saved from onboarding"));
  EXPECT_TRUE(log.contains("Onboarding completed"));
  EXPECT_FALSE(onboarding::should_show_onboarding(settings));
}

TEST_F(Wizard, KeyScreenShowsTheMaskedEntryTheRingAndTheLinkWithItsHoverColour) {
  settings.set("groq_api_key", "gsk_stored_secret");
  open();
  press_key(VK_RETURN);
  press_key(VK_RETURN);
  ASSERT_TRUE(wait_until([&] { return page() == L"3 / 4"; }));
  HWND entry = control(window, ID_KEY);
  HWND link = control(window, ID_LINK);
  // Pre-filled with the stored key, shown masked.
  EXPECT_EQ(text_of(entry), L"gsk_stored_secret");
  EXPECT_TRUE(GetWindowLongW(entry, GWL_STYLE) & ES_PASSWORD);
  EXPECT_NE(SendMessageW(entry, EM_GETPASSWORDCHAR, 0, 0), 0);
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (child != entry) {
      EXPECT_EQ(text_of(child).find(L"secret"), std::wstring::npos);
    }
  }
  EXPECT_EQ(text_of(link), L"Get Free Key \u2192");
  EXPECT_EQ(GetFocus(), nullptr);  // another thread's focus
  move_mouse(POINT{0, 0});
  std::this_thread::sleep_for(250ms);
  Screenshot shot;
  shot.save(window, screenshot_path("wizard_api_key_focused"));
  RECT e = rect_in_parent(entry);
  // The ring, 1 px outside the field's inner space, in the focus colour.
  const int ring_top = e.top - 1 - ENTRY_PAD_Y;
  EXPECT_EQ(ring_top, KEY_AREA_BOX.y);
  EXPECT_EQ(shot.at(window, e.left + 20, ring_top), hex(COLOR_RING_FOCUS));
  EXPECT_EQ(shot.at(window, e.left + 20, ring_top + 2), hex(COLOR_ENTRY_BG));
  RECT l = rect_in_parent(link);
  EXPECT_EQ(l.left, KEY_AREA_BOX.x);
  EXPECT_GT(shot.count(window, l, hex(COLOR_ACCENT)), 10);
  EXPECT_EQ(shot.count(window, l, hex(COLOR_ACCENT_ACTIVE)), 0);

  // The mouse over the link.
  move_mouse(centre_of(link));
  std::this_thread::sleep_for(250ms);
  Screenshot hover;
  hover.save(window, screenshot_path("wizard_link_hover"));
  EXPECT_GT(hover.count(window, l, hex(COLOR_ACCENT_ACTIVE)), 10);
  // A hand-shaped cursor over the link and over Next.
  auto cursor = [] {
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    GetCursorInfo(&info);
    return info.hCursor;
  };
  EXPECT_EQ(cursor(), LoadCursorW(nullptr, IDC_HAND));
  move_mouse(centre_of(control(window, ID_NEXT)));
  EXPECT_TRUE(wait_until([&] { return cursor() == LoadCursorW(nullptr, IDC_HAND); }, 1s));
  move_mouse(centre_of(control(window, ID_BODY)));
  EXPECT_TRUE(wait_until([&] { return cursor() == LoadCursorW(nullptr, IDC_ARROW); }, 1s));
  move_mouse(centre_of(link));

  // Tab to the Next button: the ring turns #3a3a3a.
  press_key(VK_TAB);
  std::this_thread::sleep_for(250ms);
  Screenshot unfocused;
  EXPECT_EQ(unfocused.at(window, e.left + 20, ring_top), hex(COLOR_RING));

  // A click opens the keys page; the wizard stays on its screen.
  click(link);
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return !opened_urls.empty();
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(opened_urls, std::vector<std::string>{ui_text::keys_url()});
  }
  EXPECT_EQ(page(), L"3 / 4");
}

TEST_F(Wizard, KeyEntryDrawsTheSameMaskForKeysOfOneLength) {
  std::vector<std::vector<unsigned>> drawn;
  for (const char* key : {"IIIIIIIIIIII", "WWWWWWWWWWWW"}) {
    settings.set("groq_api_key", key);
    open();
    press_key(VK_RETURN);
    press_key(VK_RETURN);
    ASSERT_TRUE(wait_until([&] { return page() == L"3 / 4"; }));
    press_key(VK_TAB);  // the caret away
    std::this_thread::sleep_for(300ms);
    HWND entry = control(window, ID_KEY);
    RECT r;
    GetClientRect(entry, &r);
    drawn.push_back(Screenshot().region(entry, r));
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(gone());
  }
  // Something is drawn: the mask characters on #2a2a2a.
  EXPECT_NE(std::count(drawn[0].begin(), drawn[0].end(), hex(COLOR_ENTRY_BG)),
            static_cast<std::ptrdiff_t>(drawn[0].size()));
  EXPECT_EQ(drawn[0], drawn[1]);
}

TEST_F(Wizard, NextButtonShowsItsActiveColourWhilePressedAndMovesOnWhenReleased) {
  open();
  HWND next = control(window, ID_NEXT);
  RECT r = rect_in_parent(next);
  mouse_down(centre_of(next));
  std::this_thread::sleep_for(200ms);
  Screenshot pressed;
  pressed.save(window, screenshot_path("wizard_next_pressed"));
  EXPECT_EQ(pressed.at(window, r.left + 2, r.top + 2), hex(COLOR_ACCENT_ACTIVE));
  mouse_up(centre_of(next));
  EXPECT_TRUE(wait_until([&] { return page() == L"2 / 4"; }, 2s));
}

TEST_F(Wizard, BlankEntryOnTheKeyScreenKeepsTheStoredKey) {
  write_file(dir.path() / "config.json", "{\"groq_api_key\": \"gsk_old\"}");
  open();
  press_key(VK_RETURN);
  press_key(VK_RETURN);
  ASSERT_TRUE(wait_until([&] { return page() == L"3 / 4"; }));
  SetWindowTextW(control(window, ID_KEY), L"");
  type_text(L"   ");
  press_key(VK_RETURN);
  EXPECT_TRUE(wait_until([&] { return page() == L"4 / 4"; }));
  EXPECT_EQ(stored()["groq_api_key"], "gsk_old");
  EXPECT_FALSE(log.contains("Groq API key saved from onboarding"));
}

// A key that cannot be saved (another program holds config.json open past
// the save's retries) is reported in an alert over the wizard, which stays
// on its key screen with the key in the entry; once the file is free, Next
// saves it and goes on.
TEST_F(Wizard, KeyThatCannotBeSavedIsReportedAndTheWizardStaysOnItsKeyScreen) {
  open();
  press_key(VK_RETURN);
  press_key(VK_RETURN);
  ASSERT_TRUE(wait_until([&] { return page() == L"3 / 4"; }));
  type_text(L"gsk_held_key");
  ASSERT_TRUE(wait_until([&] { return text_of(control(window, ID_KEY)) == L"gsk_held_key"; }));
  // Held as a scanner holds it: readers and writers welcome, no replace.
  HANDLE held = CreateFileW((dir.path() / "config.json").wstring().c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  press_key(VK_RETURN);
  HWND alert = wait_for_window(L"#32770", L"Sayvel", 10s);
  CloseHandle(held);
  ASSERT_TRUE(alert);
  wchar_t text[1024] = {};
  GetDlgItemTextW(alert, 0xFFFF, text, 1024);
  const std::string shown = win::narrow(text);
  EXPECT_EQ(shown.rfind("Could not save the setting \u2014 cannot rename onto '", 0), 0u) << shown;
  EXPECT_NE(shown.find(". Your earlier settings are unchanged."), std::string::npos) << shown;
  PostMessageW(alert, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(alert); }));
  EXPECT_EQ(page(), L"3 / 4");
  EXPECT_EQ(text_of(control(window, ID_KEY)), L"gsk_held_key");
  EXPECT_FALSE(stored().contains("groq_api_key"));
  EXPECT_FALSE(log.contains("Groq API key saved from onboarding"));
  press_key(VK_RETURN);
  ASSERT_TRUE(wait_until([&] { return page() == L"4 / 4"; }));
  EXPECT_EQ(stored()["groq_api_key"], "gsk_held_key");
}

struct CloseCase {
  const char* name;
  bool escape;  // else the close button
  int screens_forward;
};

class WizardClose : public Wizard, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WizardClose, CompletesTheOnboardingAndKeepsATypedKey) {
  open();
  for (int i = 0; i < GetParam().screens_forward; ++i) press_key(VK_RETURN);
  const bool on_key_screen = page() == L"3 / 4";
  if (on_key_screen) {
    type_text(L"gsk_typed_not_confirmed");
    // A posted close overtakes keys still queued: let them land first.
    ASSERT_TRUE(
        wait_until([&] { return text_of(control(window, ID_KEY)) == L"gsk_typed_not_confirmed"; }));
  }
  if (GetParam().escape)
    press_key(VK_ESCAPE);
  else
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(gone());
  EXPECT_EQ(stored()["onboarding_completed"], true);
  EXPECT_TRUE(log.contains("Onboarding completed"));
  if (on_key_screen)
    EXPECT_EQ(stored()["groq_api_key"], "gsk_typed_not_confirmed");
  else
    EXPECT_FALSE(stored().contains("groq_api_key"));
  // No "saved" line for a key kept by closing.
  EXPECT_FALSE(log.contains("Groq API key saved from onboarding"));
}

INSTANTIATE_TEST_SUITE_P(Exits, WizardClose,
                         ::testing::Values(CloseCase{"EscapeOnTheFirstScreen", true, 0},
                                           CloseCase{"CloseButtonOnTheFirstScreen", false, 0},
                                           CloseCase{"EscapeInTheKeyEntry", true, 2},
                                           CloseCase{"CloseButtonOnTheKeyScreen", false, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sayvel
