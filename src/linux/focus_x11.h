// The focused window on X11 and whether it is a remote-desktop client: the
// window manager's _NET_ACTIVE_WINDOW (the input focus when no window
// manager keeps it), its WM_CLASS and, for a browser only, its title. The
// tables and the matching are in core/remote_detect.
//
// Each call opens a display connection of its own, so any thread may call
// at once; nothing is cached (the focus changes at any moment). Failures
// (no display, a window that vanished meanwhile) give an empty identity
// and false.
#pragma once

#include <optional>
#include <string>

namespace sayvel::focus_x11 {

struct WindowClass {
  std::string instance;    // WM_CLASS's first string ("gnome-terminal-server")
  std::string class_name;  // its second ("Gnome-terminal")
};

// Whether a window has the keyboard focus: the window manager's
// _NET_ACTIVE_WINDOW names a window that exists (not None, not the root),
// or, with no window manager keeping it, the input focus is a window or
// follows the pointer. True when the display cannot be opened.
bool has_focused_window();

// The focused application's own top-level window (the one carrying
// WM_CLASS, not the window manager's frame around it); nothing when no
// window has the focus or it cannot be told.
std::optional<unsigned long> focused_client_window();

// The WM_CLASS of the focused window; empty strings when there is none.
WindowClass focused_class();

// The title of the focused window (_NET_WM_NAME, else WM_NAME), UTF-8.
std::string focused_title();

bool is_remote_desktop_focused();

}  // namespace sayvel::focus_x11
