// The platform seam, focus area: whether the focused application is a
// remote-desktop client, so that the pipeline sends the text to the remote
// receiver instead of pasting it. The identity tables and the matching are
// the core's (core/remote_detect); a back-end reads the focused
// application's identity and asks them.
#pragma once

namespace sayvel::focus {

// Any thread; nothing is cached (the focus changes at any moment). Every
// failure (no focused window, a window that vanished meanwhile, a process
// that cannot be asked) gives false. Must not block for long: a hung
// application is given a short time limit where the API allows one.
bool is_remote_desktop_focused();

}  // namespace sayvel::focus
