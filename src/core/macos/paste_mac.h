// The macOS paste without the operating system: the clipboard flow over
// the command-line tools pbpaste and pbcopy, and the Cmd+V sequence as
// data. The back-end (src/macos/paste_quartz.mm) runs the tools and posts
// one keyboard event per step.
//
// Threads: `paste` runs on the calling pipeline thread and blocks it for
// the tools and the waits; overlapping calls are serialised, so that one
// call's restore never puts back another call's text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/dictation/delivery.h"

namespace sayvel::paste_mac {

inline constexpr int KEYCODE_COMMAND_L = 55;
// The V key's position on the ANSI layout, sent whatever the layout.
inline constexpr int KEYCODE_V = 9;
// kCGEventFlagMaskCommand.
inline constexpr std::uint64_t FLAG_MASK_COMMAND = 0x00100000;

struct KeyStep {
  int keycode;
  bool down;
  std::uint64_t flags;  // set on the event explicitly
  double wait_after;    // seconds
};

// Command down, V down, V up, Command up; the V events carry the Command
// flag too, so that remote-desktop clients that track modifiers themselves
// see a whole Cmd+V.
inline constexpr std::array<KeyStep, 4> CMD_V_SEQUENCE = {{
    {KEYCODE_COMMAND_L, true, FLAG_MASK_COMMAND, 0.01},
    {KEYCODE_V, true, FLAG_MASK_COMMAND, 0.02},
    {KEYCODE_V, false, FLAG_MASK_COMMAND, 0.01},
    {KEYCODE_COMMAND_L, false, 0, 0.0},
}};

inline constexpr double WAIT_BEFORE_CHORD = 0.05;
inline constexpr double WAIT_BEFORE_RESTORE = 0.25;

inline constexpr const char* PBPASTE = "/usr/bin/pbpaste";
inline constexpr const char* PBCOPY = "/usr/bin/pbcopy";
// The tools' locale: a program started from Finder has none, and pbcopy
// would then read its input as a legacy encoding and garble non-ASCII text.
inline constexpr const char* TOOL_LOCALE = "LC_CTYPE=UTF-8";

struct ToolResult {
  int exit_status = 0;
  std::string output;  // standard output, bytes as written
};

struct PasteOps {
  // Runs the tool `path` with `input` on its standard input and waits for
  // it; its standard error is dropped. Throws std::runtime_error when it
  // cannot be started.
  std::function<ToolResult(const std::string& path, const std::string& input)> run_tool;
  // Posts the whole sequence (one event source for the four events),
  // through `send_cmd_v`. Throws when the events cannot be made.
  std::function<void()> post_cmd_v;
  std::function<void(double seconds)> sleep;
  // Whether the system lets this process post keys (Accessibility); it
  // drops them without a word otherwise. Always, when empty.
  std::function<bool()> may_post_keys;
};

// Posts each step of CMD_V_SEQUENCE with `post` and waits its wait.
void send_cmd_v(const std::function<void(const KeyStep& step)>& post,
                const std::function<void(double seconds)>& sleep);

// With `restore_clipboard` the clipboard's text is saved (pbpaste's output
// bytes, whatever its status) and written back unchanged 0.25 s after the
// chord. pbcopy of the text, 0.05 s, the chord. Throws std::runtime_error
// when pbcopy fails on the text (nothing pasted, nothing on the
// clipboard), and lets a start failure of that pbcopy or of pbpaste
// through. The text on the clipboard, a chord that cannot be posted is
// `not_pasted` (the text stays there) and a restore that fails, the
// tool's start included, is `restore_failed` (the text was pasted).
// Without the permission to post keys the text is put on the clipboard and
// left there, no chord is sent: `not_pasted` with
// permissions_mac::PASTE_NOT_TRUSTED as the reason.
delivery::PasteResult paste(const std::string& text, bool restore_clipboard, const PasteOps& ops);

}  // namespace sayvel::paste_mac
