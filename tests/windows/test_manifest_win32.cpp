// The manifest every executable with the Win32 pieces carries, sayvel.exe
// among them: common controls 6, per-monitor DPI awareness v2 and long
// paths, taken up by the system when the program starts, the icon and the
// project's version.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace sayvel
