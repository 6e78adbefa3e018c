// Paste through the desktop portal (remote_portal): the text goes on the
// session's clipboard, the chord goes out through the portal's EIS
// keyboard (keyboard_ei, where libei is built), and the earlier clipboard
// comes back once the text was read, as on the wlroots route. The portal
// tells nothing of the focused window: every paste gets Ctrl+V, and a
// paste with no window focused shows as a text nobody read.
#pragma once

#include <functional>
#include <string>

#include "core/dictation/delivery.h"

namespace sayvel::paste_portal {

// Sends the paste chord (Ctrl+V, or Ctrl+Shift+V); throws
// std::runtime_error when it cannot.
using Chord = std::function<void(bool with_shift)>;

// The chord sender of the running session. Main thread, at start.
void start(Chord chord);

// As paste_x11::paste.
delivery::PasteResult paste(const std::string& text, bool restore_clipboard = true);

}  // namespace sayvel::paste_portal
