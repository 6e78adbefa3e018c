// Global keys on X11: XInput2 raw key events selected on the root window,
// which report every press and release of every client without grabbing
// anything, also while another client holds a keyboard grab (XI 2.2 is
// asked for: with 2.0 the server withholds them during a grab, as an open
// menu holds one). Each event's X11 keycode goes to key_routing, which
// decides what it means.
//
// The key thread has its own display connection. `start` returns once the
// events are selected, so that every key pressed after it is seen.
#pragma once

#include <set>

#include "core/dictation/key_handlers.h"

namespace sayvel::keys_x11 {

// The keys seam's start on X11: key_routing set up for `hotkey_codes`
// (with a WARNING for each that is the layout's AltGr), then `start`.
bool start_listener(const std::set<int>& hotkey_codes, const KeyHandlers& handlers);

// The keycodes of `hotkey_codes` that are the layout's AltGr now (their
// first keysym is ISO_Level3_Shift, as right Alt is on German, French or
// Polish layouts); empty without a display.
std::set<int> altgr_keycodes(const std::set<int>& hotkey_codes);

// Starts the key thread. False, with the reason logged at ERROR, when no
// display can be opened or the server has no XInput2.
bool start();

// Ends the key thread and waits for it (tests; the program keeps it for
// its whole life).
void stop();

}  // namespace sayvel::keys_x11
