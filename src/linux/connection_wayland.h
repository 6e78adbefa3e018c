// The Wayland route's one connection to the compositor: the globals every
// part of the route binds (the seat, wlr data-control, the virtual keyboard
// manager, wlr foreign-toplevel management) and the thread that dispatches
// their events.
//
// `connect` binds the globals in one round trip and dispatches nothing
// after it: each part adds its listeners (clipboard_wayland, focus_wayland,
// paste_wayland) before `start_dispatch` starts the thread, so that no
// event of theirs arrives unheard. From then on every event handler runs
// on that thread; requests may be sent from any thread (libwayland locks
// its connection) and go out with `flush`.
#pragma once

#include <string>
#include <vector>

struct wl_display;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_foreign_toplevel_manager_v1;

namespace sayvel::wayland {

struct Globals {
  wl_display* display = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* data_control = nullptr;
  zwp_virtual_keyboard_manager_v1* virtual_keyboard = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevels = nullptr;
};

struct Probe {
  bool connected = false;
  // The protocol names a whole route needs that the compositor does not
  // offer (wl_seat, zwlr_data_control_manager_v1,
  // zwp_virtual_keyboard_manager_v1); empty when it offers them all.
  std::vector<std::string> missing;
};

// Connects to $WAYLAND_DISPLAY and binds the globals. Main thread, once.
Probe connect();

// The globals bound by `connect` (null members for those not offered).
const Globals& globals();

// Starts the event thread. Main thread, once, after `connect`.
void start_dispatch();

// Sends the requests made so far. Any thread.
void flush();

// Sends the requests made so far and waits until the compositor has
// handled them and the event thread has dispatched every event it sent
// meanwhile (the selection that names a source just set, for one). False
// when the connection broke. Any thread but the event thread, once it
// runs.
bool sync();

}  // namespace sayvel::wayland
