// The application object of the macOS back-end and the hand-over to the
// main thread. AppKit is used from the main thread only; other threads
// (settings commands, the alerts' confirmations) hand their work over here.
#pragma once

#include <functional>

namespace sayvel::app_cocoa {

// Creates the application object once, as an agent (accessory policy: no
// Dock icon; a bundle says so in its Info.plist, an unbundled build and the
// dialog runner only through this call) and finishes its launch, so that a
// modal run (the wizard) works before the tray's loop exists. Main thread.
void ensure_application();

// Runs `task` on the main thread's operation queue and returns at once.
// Any thread.
void on_main_thread(std::function<void()> task);

// Whether the program runs from a bundle (it has a bundle identifier).
bool has_bundle();

}  // namespace sayvel::app_cocoa
