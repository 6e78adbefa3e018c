// Opening a web address in the user's default browser through the shell.
#include "core/base/log.h"
#include "platform/dialogs.h"
#include "windows/win32.h"
// After <windows.h>:
#include <shellapi.h>

namespace sayvel::browser {

bool open_url(const std::string& url) {
  const auto& logger = log::get("sayvel.browser");
  // Only web addresses: the shell would otherwise run a program or open a
  // file by that name.
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    logger.warning("Not opening " + url + " \u2014 not a web address");
    return false;
  }
  const std::wstring wide = win::widen(url);
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    logger.warning("Could not open " + url + ": " +
                   win::error_text(static_cast<DWORD>(
                       result == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION : GetLastError())));
    return false;
  }
  return true;
}

}  // namespace sayvel::browser
