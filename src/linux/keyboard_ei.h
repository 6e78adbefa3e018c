// The paste chord through the EIS socket that the desktop portal's
// RemoteDesktop session hands over (remote_portal): a libei sender context
// on that socket binds its seat's keyboard, reads the keyboard's own
// keymap to find the Ctrl, Shift and V keys, and sends the chord as key
// events, each in a frame of its own. Built only where libei is found.
#pragma once

#include <string>

namespace sayvel::keyboard_ei {

// Takes `fd` (closed when done with, on every path) and waits until the
// desktop gave a keyboard that can be typed on. False, with `why` set,
// when none came.
bool start(int fd, std::string* why);

// Ctrl+V, or Ctrl+Shift+V; throws std::runtime_error when the keyboard is
// gone or paused.
void send_chord(bool with_shift);

}  // namespace sayvel::keyboard_ei
