// The platform seam, keys area: the global key listener that feeds the
// dispatcher, for the platforms whose key events arrive on a thread of the
// back-end's own (Windows' low-level keyboard hook, X11's XInput2 raw
// events). Used by the listener run loop (Windows and Linux). macOS takes
// its key events from an event tap whose thread the core runs: that is a
// seam of its own (event_tap.h), and a back-end implements the one its
// run loop uses.
#pragma once

#include <set>

#include "core/dictation/key_handlers.h"

namespace sayvel::keys {

// Starts listening for `hotkey_codes` (platform keycodes) and returns once
// every key pressed afterwards is seen. Each physical press of a hotkey
// reaches `on_press` once and its release `on_release` once, on the
// back-end's key thread; the key-down of another key starts `break_lock`
// on a new background thread. Nothing is ever taken away from the focused
// application. Returns false, with the reason logged at ERROR, when the
// back-end cannot listen at all (the run loop then ends the program); a
// hotkey set that maps to no key is logged and still returns true (the
// program runs on without hotkeys). Main thread, once.
bool start_hotkey_listener(const std::set<int>& hotkey_codes, const KeyHandlers& handlers);

// The watchdog's part of clearing the hotkey state after it reset a
// recording: forgets the hotkeys held now, so that their release reports
// nothing (Linux). Windows clears nothing here: its watchdog clears only
// the lock flag, and a key released afterwards reaches the dispatcher.
// Watchdog thread; never blocks.
void clear_hotkey_state();

}  // namespace sayvel::keys
