// The Linux back-end's route, chosen once at start: X11 (XInput2, the X
// clipboard, XTest, _NET_ACTIVE_WINDOW), or Wayland on a compositor that
// offers a whole route (wlr data-control and a virtual keyboard;
// foreign-toplevel for the focus). The hotkey comes through sway's IPC
// bindings under sway, and from `sayvel --press` / `--release` bound in
// any compositor's own configuration (keys_socket). The keys, paste and
// focus seam entries are defined here, once, each calling the chosen
// route's implementation.
//
// A Wayland session whose compositor lacks part of the route runs on X11
// through XWayland with one WARNING naming what is missing; its hotkey
// then comes through the desktop portal's global shortcuts where the
// portal has them (KDE Plasma), since the X server hears keys only while
// an X11 window has the focus. Where this build has libei and the portal
// offers RemoteDesktop (with ConnectToEIS) and the Clipboard (GNOME, KDE
// with xdg-desktop-portal 1.18 and later), the text goes out through the
// portal instead (remote_portal, keyboard_ei) once the user allowed it; a
// refusal falls back to the choice without it. With neither a whole
// Wayland route, nor the portal's, nor an X display, one ERROR says what
// is missing and the program ends with status 1.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sayvel::route {

enum class Kind { x11, wayland, portal };

// What a Wayland compositor was found to offer, for the choice.
struct WaylandProbe {
  bool built = true;                 // this program was built with the Wayland route
  bool session = false;              // WAYLAND_DISPLAY is set
  bool connected = false;            // the compositor answered
  std::vector<std::string> missing;  // protocols and services it lacks
  bool global_shortcuts = false;     // the desktop portal has GlobalShortcuts
  bool remote_desktop = false;       // it has RemoteDesktop 2 (ConnectToEIS) and the Clipboard
  bool libei = false;                // this program was built with libei
};

// The choice and its one log line (nothing for a plain X11 session),
// without the OS: Wayland when the probe is whole, else the portal's
// route where it can run, else X11 when an X display opened, else nothing
// (`line` then holds the ERROR).
struct Choice {
  std::optional<Kind> kind;
  std::string line;            // the WARNING or ERROR to log; empty when none
  bool portal_hotkey = false;  // the hotkey from the portal's global shortcuts
};
Choice choose(const WaylandProbe& wayland, bool x_display);

// Probes, chooses and starts the chosen route's connections. An exit
// status when neither route can run (the ERROR logged and printed).
// Main thread, once, at the session's start.
std::optional<int> start();

Kind kind();

// Whether the hotkey comes through the desktop portal's global shortcuts.
bool portal_hotkey();

// At the end of the run loop: on X11 the clipboard goes to the clipboard
// manager (within `limit`); on Wayland nothing is left to do (the sway
// bindings' watcher removes them when the process ends). The portal's
// shortcuts session, if any, is closed.
void at_exit(std::chrono::milliseconds limit);

}  // namespace sayvel::route
