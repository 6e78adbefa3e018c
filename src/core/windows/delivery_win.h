// The Windows paste's checks of its target, without the Win32 calls: can
// the keystroke reach the foreground window at all? A window of a process
// with a higher integrity level than ours (a program run as
// administrator) silently drops injected keys (UIPI), and SendInput still
// reports success; with no foreground window the keys go nowhere. Either
// way the text is left on the clipboard for the user, and the user is
// told once per administrator window why nothing arrived. The back-end
// (src/windows/paste_win32.cpp) reads the windows and the tokens.
//
// Threads: `classify` is pure; Notices is a plain value that the back-end
// guards with its paste mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "core/dictation/delivery.h"

namespace sayvel::delivery_win {

// Mandatory integrity levels (the last sub-authority of the token's
// integrity SID).
inline constexpr std::uint32_t MEDIUM_INTEGRITY = 0x2000;
inline constexpr std::uint32_t HIGH_INTEGRITY = 0x3000;

inline constexpr const char* ELEVATED_NOTICE =
    "Sayvel can't type into an administrator window \u2014 the text is on the clipboard, press "
    "Ctrl+V";

enum class Target { none, reachable, elevated };

// `has_window`: a foreground window exists. `target_level`: the integrity
// level of its process, nothing when its token cannot be opened: unknown,
// not taken for an administrator window (a same-level window of another
// user refuses it too), so the paste is tried.
// `our_level`: nothing when even our own token says nothing (a system
// without integrity levels): no window is then taken for elevated.
Target classify(bool has_window, std::optional<std::uint32_t> target_level,
                std::optional<std::uint32_t> our_level);

// The reason for the log and the history when the keystroke is not sent.
const char* reason(Target target);

// Who read the pasted text, from the process ids the clipboard tells:
// `opener`, the process of the window that has the clipboard open while
// the text is rendered (0: no window has it open, the reader cannot be
// told); `foreground`, the foreground window's process and those of its
// child windows (a packaged app's frame is ApplicationFrameHost's, its
// content the app's); `before_chord`, the processes that read this text
// before the chord.
delivery::Reader classify_reader(std::uint32_t opener, const std::set<std::uint32_t>& foreground,
                                 const std::set<std::uint32_t>& before_chord);

// Whether a foreground window is one to give the focus back to after the
// tray's menu closes: not one of ours (`ours`: its process is this one)
// and not the shell's (the taskbar, which is the foreground while the menu
// opens, its overflow area, the desktop) nor a menu.
bool takes_focus_back(const std::string& window_class, bool ours);

// The administrator windows already told about.
class Notices {
 public:
  // True the first time for `window`.
  bool first_time(std::uintptr_t window) { return told_.insert(window).second; }

 private:
  std::set<std::uintptr_t> told_;
};

}  // namespace sayvel::delivery_win
