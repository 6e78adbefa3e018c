// The Windows key back-end's own entries beside the seam (platform/keys.h):
// what the paste needs from the low-level keyboard hook. The hook keeps a
// record of the modifiers the user holds, from the user's own key events,
// since the system's key state reads a key as up after an injected key-up
// while the finger stays down; and every event the program injects goes
// out through `send`, marked so that the hook passes it on untouched.
#pragma once

#include <vector>

#include "core/windows/hotkey_win.h"

namespace sayvel::keys_win32 {

// The class of the hidden window that hears of session changes (a lock,
// an unlock, a switch of user) and then releases the held keys; desktop
// switches (the secure desktop of Ctrl+Alt+Del and UAC prompts) do the
// same through a WinEvent hook and the health check.
inline constexpr const wchar_t* SESSION_WINDOW_CLASS = L"SayvelKeysSession";

// The modifiers the user holds now, as the hook has seen them, less those
// the system reads as up (their key-up went to the secure desktop); empty
// when no hook runs. Call it before injecting anything. Any thread; never
// blocks for long.
std::vector<hotkey_win::HeldKey> held_modifiers();

// Sends `strokes` in one SendInput call, so that no other input comes
// between them; a zero scan code is looked up from the virtual key.
// Returns the number of events the system took (all of them on success).
// Any thread but the hook thread.
unsigned send(const std::vector<hotkey_win::Stroke>& strokes);

}  // namespace sayvel::keys_win32
