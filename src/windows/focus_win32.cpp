// Remote-desktop focus on Windows: the foreground window, the executable
// of the process that owns it and, for a browser, the window's title,
// handed to the tables of core/remote_detect. Every failure on the way
// gives an empty name or title, and so false. The title is read from the
// window manager's copy (another process's window is not sent a message),
// so a hung application cannot hold the call.
#include "core/dictation/remote_detect.h"
#include "platform/focus.h"
#include "windows/win32.h"
// After <windows.h>, which it needs.
#include <psapi.h>

namespace sayvel::focus {

namespace {

// The owner process's executable name as GetModuleBaseNameA gives it
// (bytes up to the first zero; core/remote_detect decodes and lowers it).
std::string _get_exe_name(HWND hwnd) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) return {};
  char name[260] = {};
  GetModuleBaseNameA(process, nullptr, name, sizeof(name));
  CloseHandle(process);
  return std::string(name, strnlen(name, sizeof(name)));
}

std::string _get_window_title(HWND hwnd) {
  int length = GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  std::wstring title(static_cast<size_t>(length) + 1, L'\0');
  int copied = GetWindowTextW(hwnd, title.data(), length + 1);
  title.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  title.resize(wcsnlen(title.c_str(), title.size()));
  return win::narrow(title);
}

}  // namespace

bool is_remote_desktop_focused() {
  HWND hwnd = GetForegroundWindow();
  if (!hwnd) return false;
  return remote_detect::is_remote_windows(_get_exe_name(hwnd),
                                          [hwnd] { return _get_window_title(hwnd); });
}

}  // namespace sayvel::focus
