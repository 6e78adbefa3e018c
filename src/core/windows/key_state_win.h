// The Windows key back-end's view of where the user's input goes, without
// the Win32 calls: the secure desktop (the lock screen, Ctrl+Alt+Del, a
// UAC prompt) and windows of a higher integrity level take input that no
// hook of ours sees, so the hook's health check must not read that input
// as a removed hook, and a hotkey let go of there must still end its
// recording. And a foreground window that is null for a moment (while the
// focus passes from one window to the next) is asked for again before a
// paste counts as having no target. The back-end (src/windows/
// keys_win32.cpp, paste_win32.cpp) reads the desktops, tokens and windows.
//
// Threads: HookHealth is a plain value that the hook thread owns; the
// functions are pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace sayvel::key_state_win {

// ---- where the input goes ----

// Whether input now goes where our hooks cannot see it: the input desktop
// is not ours (`input_desktop_ours` false: the secure desktop, or another
// desktop the user switched to), or the foreground window's process has a
// higher integrity level than ours (UIPI keeps its input from our
// low-level hooks). A foreground token that cannot be read
// (`foreground_level` nothing) is taken for a higher one here, since only
// a more privileged process refuses it; without our own level (a system
// without integrity levels) only the desktop counts.
bool input_out_of_sight(bool input_desktop_ours, std::optional<std::uint32_t> foreground_level,
                        std::optional<std::uint32_t> our_level);

// ---- the hook's health check ----

// A hook the system removed is warned about at most once in this time;
// it is installed again at every check that finds it gone.
inline constexpr std::uint32_t WARNING_INTERVAL_MS = 10 * 60 * 1000;

struct HealthVerdict {
  bool reinstall = false;  // install the hooks again
  bool warn = false;       // and log the WARNING
  bool operator==(const HealthVerdict&) const = default;
};

// The once-a-second check of the low-level hooks (hotkey_win::hook_removed
// makes the call on the ticks). Input made while it was out of sight
// counts as seen: the hooks were not expected to see it.
class HookHealth {
 public:
  // `now`: the tick of the check; `last_input`: the system's last input
  // (GetLastInputInfo, session-wide); `last_key`, `last_mouse`: the last
  // events our two hooks saw; `out_of_sight`: input_out_of_sight now.
  // Ticks are milliseconds of a wrapping 32-bit clock.
  HealthVerdict check(std::uint32_t now, std::uint32_t last_input, std::uint32_t last_key,
                      std::uint32_t last_mouse, bool out_of_sight);

 private:
  std::optional<std::uint32_t> unseen_until_;  // input up to this tick went elsewhere
  std::optional<std::uint32_t> last_warning_;
};

// ---- the paste's target ----

// How long a null foreground window is asked for again, and how often.
inline constexpr auto FOREGROUND_SETTLE = std::chrono::milliseconds(100);
inline constexpr auto FOREGROUND_STEP = std::chrono::milliseconds(10);

// The foreground window from `ask` (0 for none), asked again every
// FOREGROUND_STEP (`pause` waits) while it is null, for up to
// FOREGROUND_SETTLE; 0 only when it stayed null that long.
std::uintptr_t settled_foreground(const std::function<std::uintptr_t()>& ask,
                                  const std::function<void(std::chrono::milliseconds)>& pause);

}  // namespace sayvel::key_state_win
