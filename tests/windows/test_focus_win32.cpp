// ctest-desktop
// Remote-desktop focus under wine, against real foreground windows: wine's
// notepad, and this test program copied under a remote-desktop client's
// or a browser's executable name, showing a window with a chosen title.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/focus.h"
#include "win_test_support.h"

namespace sayvel {
namespace {

using namespace testing;

// Started as a copy with SAYVEL_TEST_WINDOW_TITLE set, the program only
// shows a window with that title until it is ended.
const bool SHOWN_AS_WINDOW = [] {
  wchar_t title[256] = {};
  if (!GetEnvironmentVariableW(L"SAYVEL_TEST_WINDOW_TITLE", title, 256)) return false;
  HWND hwnd = CreateWindowExW(0, L"STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300,
                              200, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(hwnd);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  ExitProcess(0);
}();

// Puts `hwnd` in front and waits until it is. The request is made again
// while it is not: wine may hand the foreground to the desktop after it
// was granted (a focus change of the X server reported late), and a
// window of a program that has just started may not take it at once.
bool bring_to_front(HWND hwnd) {
  return pump_until([&] {
    if (GetForegroundWindow() == hwnd) return true;
    SetForegroundWindow(hwnd);
    return false;
  });
}

// This program under `exe_name`, showing a window titled `title`, in front.
class Impostor {
 public:
  Impostor(const std::wstring& exe_name, const std::wstring& title) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    auto dir = std::filesystem::temp_directory_path() /
               ("sayvel-focus-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir);
    path_ = dir / exe_name;
    std::filesystem::copy_file(self, path_, std::filesystem::copy_options::overwrite_existing);
    SetEnvironmentVariableW(L"SAYVEL_TEST_WINDOW_TITLE", title.c_str());
    program_ = std::make_unique<WineProgram>(L"\"" + path_.wstring() + L"\"", L"Static");
    SetEnvironmentVariableW(L"SAYVEL_TEST_WINDOW_TITLE", nullptr);
    if (HWND hwnd = program_->window()) in_front_ = bring_to_front(hwnd);
  }
  ~Impostor() {
    program_.reset();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  HWND window() const { return program_->window(); }
  bool in_front() const { return in_front_; }

 private:
  bool in_front_ = false;
  std::filesystem::path path_;
  std::unique_ptr<WineProgram> program_;
};

TEST(FocusWin32, RemoteDesktopClientsAndBrowserSessionsByTheForegroundWindow) {
  struct Case {
    std::wstring exe;
    std::wstring title;
    bool remote;
  };
  const Case cases[] = {
      {L"MSTSC.EXE", L"Remote Desktop Connection", true},  // the name is lower-cased
      {L"anydesk.exe", L"AnyDesk", true},
      {L"chrome.exe", L"Work PC - cHROME rEMOTE dESKTOP - Google Chrome", true},
      {L"chrome.exe", L"New Tab - Google Chrome", false},
      {L"msedge.exe", L"Chrome Remote Desktop - Microsoft Edge", false},  // not a listed browser
      {L"editor.exe", L"Chrome Remote Desktop notes", false},
  };
  for (const auto& c : cases) {
    Impostor front(c.exe, c.title);
    ASSERT_NE(front.window(), nullptr) << win::narrow(c.exe);
    ASSERT_TRUE(front.in_front()) << win::narrow(c.exe) << ": in front is "
                                  << GetForegroundWindow();
    EXPECT_EQ(focus::is_remote_desktop_focused(), c.remote)
        << win::narrow(c.exe) << " / " << win::narrow(c.title);
    // What the call saw was this window.
    EXPECT_EQ(GetForegroundWindow(), front.window()) << win::narrow(c.exe);
  }
}

TEST(FocusWin32, NotepadIsNoRemoteDesktop) {
  WineProgram notepad(L"notepad.exe", L"Notepad");
  ASSERT_NE(notepad.window(), nullptr);
  ASSERT_TRUE(bring_to_front(notepad.window())) << "in front is " << GetForegroundWindow();
  EXPECT_FALSE(focus::is_remote_desktop_focused());
  EXPECT_EQ(GetForegroundWindow(), notepad.window());
}

}  // namespace
}  // namespace sayvel
