// ctest-desktop
// The manifest every executable with the Win32 pieces carries, sayvel.exe
// among them: common controls 6, per-monitor DPI awareness v2 and long
// paths, taken up by the system when the program starts, the icon and the
// project's version; the version information with the company's name; and
// the program's icon on every window of ours (the wizard and the dialogs
// through their class, the alerts on the message box).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "windows/ui_driver_win32.h"
#include "windows/ui_win32.h"
#include "windows/win32.h"

namespace sayvel {
namespace {

TEST(ManifestWin32, CommonControlsSixAndPerMonitorDpiAwareness) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(nullptr, found))),
                       SizeofResource(nullptr, found));
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
  // The program's icon, for the shell.
  EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)),
            nullptr);  // RT_GROUP_ICON
  // The project's version, in the four-part form.
  EXPECT_NE(manifest.find("name=\"Sayvel\" version=\"" SAYVEL_VERSION ".0\""), std::string::npos);

  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
            DPI_AWARENESS_PER_MONITOR_AWARE);
  // The common controls come from the side-by-side store, version 6 (wine's
  // copy there reports 5.81 from DllGetVersion, so its path is what tells).
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(comctl, path, MAX_PATH);
  std::wstring loaded = path;
  for (auto& c : loaded) c = towlower(c);
  EXPECT_NE(loaded.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
            std::wstring::npos)
      << win::narrow(loaded);
}

TEST(ManifestWin32, VersionInformationNamesTheCompany) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
  ASSERT_NE(found, nullptr);
  std::wstring info(static_cast<const wchar_t*>(LockResource(LoadResource(nullptr, found))),
                    SizeofResource(nullptr, found) / sizeof(wchar_t));
  auto name = info.find(L"CompanyName");
  ASSERT_NE(name, std::wstring::npos);
  EXPECT_NE(info.find(L"Sayvel developers", name), std::wstring::npos);
}

TEST(ManifestWin32, OurWindowsAndAlertsCarryTheProgramsIcon) {
  const HICON generic = LoadIconW(nullptr, IDI_APPLICATION);
  const HICON ours = ui_win32::app_icon(false);
  ASSERT_NE(ours, nullptr);
  EXPECT_NE(ours, generic);
  const wchar_t* cls = ui_win32::register_class(L"SayvelIconProbe", DefWindowProcW);
  HWND window = CreateWindowExW(0, cls, L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON)), ours);
  EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICONSM)),
            ui_win32::app_icon(true));
  DestroyWindow(window);

  std::thread alert(
      [] { ui_win32::message_box(nullptr, L"icon probe", L"SayvelIconProbe", MB_OK); });
  HWND box = testing::wait_for_window(L"#32770", L"SayvelIconProbe");
  HICON shown = box ? reinterpret_cast<HICON>(SendMessageW(box, WM_GETICON, ICON_BIG, 0)) : nullptr;
  if (box) PostMessageW(box, WM_COMMAND, IDOK, 0);
  alert.join();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(shown, ours);
}

}  // namespace
}  // namespace sayvel
