// The hotkey from outside, for Wayland compositors whose bindings a client
// cannot add (Hyprland, river, Wayfire): the compositor binds the key to
// `sayvel --press` and `sayvel --release`, which tell the running instance
// over a UNIX socket in $XDG_RUNTIME_DIR. The socket is the owner's only
// (0600, and each peer's user id is checked); each connection carries one
// line, "press" or "release", answered "ok". A press or release reaches
// key_routing as the first hotkey's, as a key event of the X11 listener
// does (a second press while held is dropped there).
#pragma once

#include <optional>
#include <set>
#include <string>

namespace sayvel::keys_socket {

// $XDG_RUNTIME_DIR/sayvel-keys.sock; empty without XDG_RUNTIME_DIR.
std::string path();

// Listens on the socket for the rest of the process's life (a stale
// socket file of an ended instance is replaced). False, with the reason
// logged at ERROR, when it cannot. Main thread, once.
bool start(const std::set<int>& hotkey_codes);

// The second start's side: tells the running instance. Nothing when it
// took the word; otherwise the message for the user.
std::optional<std::string> send(bool press);

}  // namespace sayvel::keys_socket
