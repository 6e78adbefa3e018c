/*
 * Reads integrity levels from access tokens; the window lookup opens the owning process and hands
 * it to the process lookup, and each closes the handles it opened.
 */
#include "windows/integrity_win32.h"

#include <vector>

namespace sayvel::integrity_win32 {

std::optional<std::uint32_t> level_of(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  std::optional<std::uint32_t> level;
  DWORD size = 0;
  // With no buffer this call fails but reports the size needed.
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size && GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
    auto* label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data());
    DWORD count = *GetSidSubAuthorityCount(label->Label.Sid);
    // For S-1-16-8192 the count is 1, so index 0 yields 8192 (0x2000).
    if (count > 0) level = *GetSidSubAuthority(label->Label.Sid, count - 1);
  }
  CloseHandle(token);
  return level;
}

std::optional<std::uint32_t> level_of_window(HWND window) {
  if (!window) return std::nullopt;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  // A window already destroyed leaves pid at 0, which OpenProcess refuses.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  auto level = level_of(process);
  CloseHandle(process);
  return level;
}

}  // namespace sayvel::integrity_win32
