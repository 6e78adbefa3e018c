// Integrity levels of processes (Windows' mandatory integrity control): a
// process may not send input to, nor hook the input of, a window of a
// process with a higher level (UIPI).
#pragma once

#include <cstdint>
#include <optional>

#include "windows/win32.h"

namespace sayvel::integrity_win32 {

// The integrity level of `process`'s token (the last sub-authority of its
// integrity SID, 0x2000 medium, 0x3000 high); nothing when the token
// cannot be read. Any thread.
std::optional<std::uint32_t> level_of(HANDLE process);

// The level of the process that owns `window`; nothing when it cannot be
// read (no window, or a process that refuses us its token).
std::optional<std::uint32_t> level_of_window(HWND window);

}  // namespace sayvel::integrity_win32
