// The platform seam, paste area: delivering text into the focused
// application as a user would, through the clipboard and the paste chord
// (Ctrl+V; Cmd+V on macOS; Ctrl+Shift+V into Linux terminal emulators),
// the user's earlier clipboard text put back afterwards. The chord reaches
// the application as exactly that chord whatever keys the user holds, and
// the key back-end never takes the chord's own events for the user's.
#pragma once

#include <string>

#include "core/dictation/delivery.h"

namespace sayvel::paste {

// Puts `text` on the clipboard, sends the chord and, when
// `restore_clipboard`, puts the earlier text back after the platform's
// wait. Blocks the calling thread (a pipeline run) for about 0.2-0.4 s;
// overlapping calls are serialised so that one call's restore never puts
// back another call's text. Reports what happened and logs none of it
// (the pipeline decides the outcome): `not_pasted` with the reason when
// the chord was not sent or not sent into a window (no window has the
// focus, the keystroke could not be sent): the text is left on the
// clipboard, nothing restored; `restore_failed` when the text was pasted
// and the earlier clipboard could not be put back. Throws
// std::runtime_error with a description for the log only when the text
// could not be put on the clipboard at all (nothing pasted).
delivery::PasteResult paste(const std::string& text, bool restore_clipboard = true);

// Puts `text` on the clipboard and leaves it there, sending no keys (the
// tray's "Recent" entries). False, with the reason logged, when the
// clipboard could not be taken. Any thread; blocks for at most about 5 s.
bool set_clipboard_text(const std::string& text);

}  // namespace sayvel::paste
