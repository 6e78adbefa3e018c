// Paste into the focused application on X11, as a user would: the text
// goes on the clipboard (which this process owns, clipboard_x11), Ctrl+V
// is sent through XTest, and the earlier clipboard text is put back once
// the target has read the text (with the image, file list or HTML it
// held besides its text), at the earliest RESTORE_WAIT after the chord.
// The target's read is a request for the text's data after the chord from
// the focused window's client (told by its resource ids); a clipboard
// history or any other client that reads is served as usual and waited
// past, and so is every client that read before the chord. A text that
// no such read took within READ_LIMIT is not pasted: it stays on the
// clipboard for the user's own paste (a later read still gets it). When
// another program takes the clipboard meanwhile, nothing is put back over
// its copy. With no window focused no chord is sent and the text stays on
// the clipboard. Terminal emulators do not paste on
// Ctrl+V, so a focused window whose class is a known terminal gets Ctrl+Shift+V. The chord reaches
// the application as exactly that whatever the user holds (a hotkey of the next dictation, Shift,
// AltGr): the user's modifiers are released around it and those still held pressed back, as the key
// listener's record (key_routing) tells. The chord's own key events are
// announced to key_routing, which would otherwise see them like the
// user's.
//
// `paste` blocks the calling thread (a pipeline run) for about 0.35 s with
// the restore when the target reads at once, up to READ_LIMIT when it
// reads late or never, and up to 1 s more while the user holds modifiers
// and the key listener is slow to report our events. Overlapping calls are
// serialised, so that one call's restore never puts back another call's
// transcript in place of the user's text.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/dictation/delivery.h"

namespace sayvel::paste_x11 {

inline constexpr double SET_WAIT = 0.05;
inline constexpr double RESTORE_WAIT = 0.25;
inline constexpr double READ_LIMIT = 2.0;
// The moment `seconds` (one of the waits above) after `start`.
inline std::chrono::steady_clock::time_point seconds_after(
    std::chrono::steady_clock::time_point start, double seconds) {
  return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(seconds));
}
// What the earlier clipboard may cost besides its text: the time its
// owner is given for the kept kinds (image, file list, HTML) and their
// size together.
inline constexpr std::chrono::milliseconds KEPT_TIME_CAP{100};
inline constexpr std::size_t KEPT_SIZE_CAP = 8 * 1024 * 1024;

// Whether a WM_CLASS (either string, any case) is a terminal emulator.
bool is_terminal_class(std::string_view instance, std::string_view class_name);

// Throws std::runtime_error with a description for the log when the text
// could not be put on the clipboard (nothing pasted). No focused window or
// a keystroke that could not be sent is `not_pasted` (the text is left on
// the clipboard, not restored, so that the user can still paste it), and
// so is a text the target did not read (delivery::NOT_READ, or
// delivery::TAKEN when another program took the clipboard first); an
// earlier text that could not be put back is `restore_failed` (the text
// was pasted).
delivery::PasteResult paste(const std::string& text, bool restore_clipboard = true);

}  // namespace sayvel::paste_x11
