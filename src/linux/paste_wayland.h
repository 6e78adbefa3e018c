// Paste into the focused window on wlroots compositors, as on X11: the
// text goes on the clipboard (clipboard_wayland), the chord goes out
// through one virtual keyboard that lives as long as the program, and the
// earlier clipboard comes back once the text was read (at the earliest
// RESTORE_WAIT, at the latest READ_LIMIT after the chord). The keyboard's
// keymap is the user's layout (xkbcommon's defaults, or XKB_DEFAULT_*),
// uploaded once at start: a keymap uploaded just before a chord loses the
// chord's first key in some clients. Terminals (by app_id) get
// Ctrl+Shift+V; no focused window sends nothing and reports "not pasted".
#pragma once

#include <string>
#include <string_view>

#include "core/dictation/delivery.h"

namespace sayvel::paste_wayland {

// Creates the virtual keyboard and uploads its keymap. False, with the
// reason logged at ERROR, when the layout cannot be compiled or has no
// key for Ctrl+V. Main thread, once, after wayland::connect.
bool start();

// Whether an app_id is a terminal emulator's (the X11 back-end's list,
// and the GNOME terminals' app_ids).
bool is_terminal_app(std::string_view app_id);

// As paste_x11::paste.
delivery::PasteResult paste(const std::string& text, bool restore_clipboard = true);

}  // namespace sayvel::paste_wayland
