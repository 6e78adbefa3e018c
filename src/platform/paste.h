// The platform seam, paste area: delivering text into the focused
// application as a user would, through the clipboard and the paste chord
// (Ctrl+V; Cmd+V on macOS; Ctrl+Shift+V into Linux terminal emulators),
// the user's earlier clipboard text put back afterwards. The chord reaches
// the application as exactly that chord whatever keys the user holds, and
// the key back-end never takes the chord's own events for the user's.
#pragma once

#include <string>

namespace sayvel::paste {

// Puts `text` on the clipboard, sends the chord and, when
// `restore_clipboard`, puts the earlier text back after the platform's
// wait. Blocks the calling thread (a pipeline run) for about 0.2-0.4 s;
// overlapping calls are serialised so that one call's restore never puts
// back another call's text. Throws std::runtime_error with a description
// for the log when the text could not be put on the clipboard (nothing
// pasted), when the chord could not be sent (the text is left on the
// clipboard so that the user can still paste it) or when the earlier text
// could not be put back (the text was pasted).
void paste(const std::string& text, bool restore_clipboard = true);

// Puts `text` on the clipboard and leaves it there, sending no keys (the
// tray's "Recent" entries). False, with the reason logged, when the
// clipboard could not be taken. Any thread; blocks for at most about 5 s.
bool set_clipboard_text(const std::string& text);

}  // namespace sayvel::paste
