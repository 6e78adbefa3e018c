// Start at login on Windows (platform/session.h): the user's Run value
// (core/windows/autostart_win.h), read and written with the registry calls.
#include <stdexcept>

#include "core/base/sys.h"
#include "core/windows/autostart_win.h"
#include "platform/session.h"
#include "windows/win32.h"

namespace sayvel::platform {

namespace {

// Registry calls return their error code rather than setting the last error, so the caller passes
// it in.
[[noreturn]] void fail(const std::string& what, LSTATUS status) {
  throw std::runtime_error(what + " HKCU\\" + autostart_win::RUN_KEY + "\\" +
                           autostart_win::VALUE_NAME + ": " +
                           win::error_text(static_cast<DWORD>(status)));
}

}  // namespace

bool starts_at_login() {
  const std::wstring key = win::widen(autostart_win::RUN_KEY);
  const std::wstring name = win::widen(autostart_win::VALUE_NAME);
  // With no type filter and no buffers, this asks just whether the value exists. A failure of
  // another kind also reads as false.
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY, nullptr,
                                nullptr, nullptr);
  return status == ERROR_SUCCESS;
}

void set_starts_at_login(bool on) {
  const std::wstring key = win::widen(autostart_win::RUN_KEY);
  const std::wstring name = win::widen(autostart_win::VALUE_NAME);
  HKEY run = nullptr;
  // Opens the key, or creates it when missing; KEY_SET_VALUE covers both writing and deleting a
  // value.
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &run, nullptr);
  if (status != ERROR_SUCCESS) fail("cannot open", status);
  if (on) {
    const std::wstring data = win::widen(autostart_win::run_value(sys::executable_path()));
    // The size is in bytes and includes the terminating null: 10 characters give (10 + 1) * 2 =
    // 22.
    status =
        RegSetValueExW(run, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  } else {
    status = RegDeleteValueW(run, name.c_str());
    // A value already absent is the wanted state, so switching off twice succeeds.
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  // Closed before the check, because fail throws and would skip it.
  RegCloseKey(run);
  if (status != ERROR_SUCCESS) fail(on ? "cannot write" : "cannot remove", status);
}

}  // namespace sayvel::platform
