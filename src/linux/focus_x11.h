// The focused window on X11 and whether it is a remote-desktop client: the
// window manager's _NET_ACTIVE_WINDOW (the input focus when no window
// manager keeps it), its WM_CLASS and, for a browser only, its title. The
// tables and the matching are in core/remote_detect.
//
// The delivery back-end (the focus test, the remote test, saving the
// clipboard, the chord) talks to the X server over one connection, kept
// open: a fresh connection for each step cost about 20 ms of every paste.
// The calls take turns on it, so any thread may call at once; nothing is
// cached (the focus changes at any moment). Failures (no display, a window
// that vanished meanwhile) give an empty identity and false.
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <optional>
#include <string>

namespace sayvel::focus_x11 {

struct WindowClass {
  std::string instance;    // WM_CLASS's first string ("gnome-terminal-server")
  std::string class_name;  // its second ("Gnome-terminal")
};

// The delivery back-end's X connection, this caller's alone while the
// object lives (the others wait). Opened at the first use, and again at a
// later use when it could not be opened before. `get()` is null when there
// is no display.
class Connection {
 public:
  Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* get() const { return display_; }

 private:
  std::unique_lock<std::mutex> turn_;
  Display* display_;
};

// Whether a window has the keyboard focus: the window manager's
// _NET_ACTIVE_WINDOW names a window that exists (not None, not the root),
// or, with no window manager keeping it, the input focus is a window or
// follows the pointer. True when the display cannot be opened.
bool has_focused_window();
bool has_focused_window(Display* d);

// The focused application's own top-level window (the one carrying
// WM_CLASS, not the window manager's frame around it); nothing when no
// window has the focus or it cannot be told.
std::optional<unsigned long> focused_client_window();
std::optional<unsigned long> focused_client_window(Display* d);

// The WM_CLASS of the focused window; empty strings when there is none.
WindowClass focused_class();
WindowClass focused_class(Display* d);

// The title of the focused window (_NET_WM_NAME, else WM_NAME), UTF-8.
std::string focused_title();

bool is_remote_desktop_focused();

}  // namespace sayvel::focus_x11
