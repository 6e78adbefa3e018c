// The dialogs and the wizard at 144 DPI: their sizes are 96-DPI logical
// pixels scaled for the monitor. Wine reads its DPI (LogPixels) when a
// process starts, so the test sets it, runs its own program again for the
// checks, and puts the value back.
// ctest-desktop
#include <gtest/gtest.h>

#include <future>

#include "core/settings/config.h"
#include "support/files.h"
#include "windows/dialogs_win32.h"
#include "windows/ui_driver_win32.h"
#include "windows/wizard_win32.h"

namespace sayvel {
namespace {

using namespace testing;

// The parent test writes TEST_DPI to the user's LogPixels value, starts this executable again with
// a filter for the DpiChild tests, and judges them by the exit code. An environment variable tells
// the two roles apart: with it set the parent test skips itself, and without it the DpiChild tests
// skip. In the child, each window runs on a worker thread while the test thread measures its
// rectangles and compares them with scaled(). The registry value has to be written before the
// child starts.
constexpr DWORD TEST_DPI = 144;  // 150 %
const wchar_t* const CHILD_VARIABLE = L"SAYVEL_DPI_CHILD";

// MulDiv rounds to the nearest integer where plain integer division would cut off: 10 gives 15,
// and 5 gives 7.5 and so 8. The checks compare exactly, so a window that rounded differently would
// be a pixel off.
int scaled(int logical) {
  return MulDiv(logical, TEST_DPI, 96);
}

// With no buffer the call returns the size needed, terminator included: 2 for the value "1", and 0
// when the variable is not set.
bool in_child() {
  return GetEnvironmentVariableW(CHILD_VARIABLE, nullptr, 0) > 0;
}

// Runs the checks below in a new process of this program at TEST_DPI.
TEST(Dpi, DialogsAndWizardScaleTheirLogicalSizesForTheMonitor) {
  // The child's filter already leaves this test out; the check also keeps a run that has the
  // variable set from starting further copies.
  if (in_child()) GTEST_SKIP();
  const wchar_t* key = L"Control Panel\\Desktop";
  DWORD saved = 0, size = sizeof(saved);
  // Whether the value existed decides the way back: it is rewritten if it did and deleted if it
  // did not.
  const bool had = RegGetValueW(HKEY_CURRENT_USER, key, L"LogPixels", RRF_RT_REG_DWORD, nullptr,
                                &saved, &size) == ERROR_SUCCESS;
  DWORD dpi = TEST_DPI;
  // A fatal assertion is fine here, as nothing has changed yet. From here until the value is
  // restored none may be used, since it would leave the test early.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &dpi, sizeof(dpi)),
            ERROR_SUCCESS);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=DpiChild.*";
  // The child inherits a copy of this environment when it is created, so the variable can be
  // removed again right after CreateProcessW.
  SetEnvironmentVariableW(CHILD_VARIABLE, L"1");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // Its report on ours.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  const bool started = CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &info);
  SetEnvironmentVariableW(CHILD_VARIABLE, nullptr);
  // A child still running after the two minutes gives STILL_ACTIVE (259), which fails the check
  // for 0 just as a failed test does.
  DWORD code = 1;
  if (started) {
    WaitForSingleObject(info.hProcess, 120000);
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  // Back as it was, for the other programs of the prefix.
  if (had)
    RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &saved, sizeof(saved));
  else
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels");
  // Asserted only now, so that a failed start still gets the registry value restored.
  ASSERT_TRUE(started);
  EXPECT_EQ(code, 0u) << "the checks at " << TEST_DPI << " DPI failed (output above)";
}

class DpiChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_child()) GTEST_SKIP() << "runs inside the Dpi test";
    HDC screen = GetDC(nullptr);
    // Shows that this process really runs at the test DPI; if not, the fatal failure keeps the
    // test body from running.
    ASSERT_EQ(GetDeviceCaps(screen, LOGPIXELSY), static_cast<int>(TEST_DPI));
    ReleaseDC(nullptr, screen);
  }
};

TEST_F(DpiChild, Editors) {
  for (bool toggle : {false, true}) {
    // The call blocks until the dialog closes, hence the thread. has_value() turns the two
    // different answer types into the one return type a lambda needs.
    auto answer = std::async(std::launch::async, [toggle] {
      if (toggle)
        return dialogs_win32::ask_text_multiline_with_checkbox("Dpi", "m", "", true).has_value();
      return dialogs_win32::ask_text_multiline("Dpi", "m", "").has_value();
    });
    HWND w = wait_for_window(dialogs_win32::EDITOR_CLASS, L"Dpi");
    ASSERT_TRUE(w);
    RECT client;
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, scaled(dialogs_win32::EDITOR_WIDTH));
    EXPECT_EQ(client.bottom,
              scaled(toggle ? dialogs_win32::TOGGLE_EDITOR_HEIGHT : dialogs_win32::EDITOR_HEIGHT));
    RECT save = rect_in_parent(control(w, dialogs_win32::ID_SAVE));
    EXPECT_EQ(save.right, client.right - scaled(dialogs_win32::MARGIN));
    EXPECT_EQ(rect_in_parent(control(w, dialogs_win32::ID_MESSAGE)).left,
              scaled(dialogs_win32::MARGIN));
    // Closing gives no answer, so the future yields false. It also ends the thread before the next
    // round looks for a window of the same class and title.
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(answer.get());
  }
}

TEST_F(DpiChild, Wizard) {
  ScratchDir dir;
  SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", dir.path().wstring().c_str());
  write_file(dir.path() / "config.json", "{}");
  config::Settings settings;
  auto done = std::async(std::launch::async, [&] { wizard_win32::show_onboarding(settings); });
  HWND w = wait_for_window(wizard_win32::WINDOW_CLASS, L"Sayvel");
  ASSERT_TRUE(w);
  RECT client;
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, scaled(wizard_win32::WIDTH));
  EXPECT_EQ(client.bottom, scaled(wizard_win32::HEIGHT));
  RECT title = rect_in_parent(control(w, wizard_win32::ID_TITLE));
  EXPECT_EQ(title.left, scaled(wizard_win32::TITLE_BOX.x));
  EXPECT_EQ(title.top, scaled(wizard_win32::TITLE_BOX.y));
  RECT next = rect_in_parent(control(w, wizard_win32::ID_NEXT));
  EXPECT_EQ(next.top, scaled(wizard_win32::NAV_ROW_BOX.y));
  // The sum is scaled, not each part: 5 + 5 gives 15, while scaling each 5 first would give 16.
  EXPECT_EQ(next.right, scaled(wizard_win32::NAV_ROW_BOX.x + wizard_win32::NAV_ROW_BOX.width));
  RECT outer;
  GetWindowRect(w, &outer);
  // The centring uses the scaled WIDTH, the same number the client area is checked against, not
  // the measured outer width.
  EXPECT_EQ(outer.left, (GetSystemMetrics(SM_CXSCREEN) - scaled(wizard_win32::WIDTH)) / 2);
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
  SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", nullptr);
}

}  // namespace
}  // namespace sayvel
