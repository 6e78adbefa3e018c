// The focused window on wlroots compositors, through wlr foreign-toplevel
// management: each toplevel's app_id, title and activated state, kept as
// the compositor reports them (a `done` applies each batch). The
// remote-desktop test takes the app_id for the X11 back-end's WM_CLASS.
#pragma once

#include <optional>
#include <string>

namespace sayvel::focus_wayland {

struct Window {
  std::string app_id;
  std::string title;
};

// Listens to the toplevel manager when the compositor offers it. Main
// thread, once, after wayland::connect, before wayland::start_dispatch.
void start();

// Whether the compositor reports its toplevels at all.
bool available();

// The activated toplevel; nothing when none is (or none is known).
std::optional<Window> focused();

bool is_remote_desktop_focused();

}  // namespace sayvel::focus_wayland
