// The hotkey on sway, whose clients cannot see each other's keys: each
// hotkey is bound over sway's IPC (`bindcode --no-repeat CODE nop TAG` for
// the press, `bindcode --release CODE nop TAG` for the release; sway's
// keycodes are the X11 ones), and the `binding` events that name our tag
// go to key_routing as the X11 listener's key events do. The tag names
// Sayvel and its process id. A bound key is sway's: applications no
// longer see it while Sayvel runs. Sway reports only bound keys, so no
// other key ends a locked recording on this route.
//
// The bindings are removed when the process ends, however it ends (Quit,
// SIGTERM, a crash): a small watcher process, forked at start, waits for
// the end of its parent and unbinds them. Their record in
// $XDG_RUNTIME_DIR/sayvel-sway-bindings (owner-only) lets the next start
// remove any a watcher could not, and keeps an old instance's watcher
// from removing a newer instance's bindings.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictation/key_handlers.h"

namespace sayvel::keys_sway {

// Whether $SWAYSOCK names a socket that answers.
bool available();

// The tag of this process's bindings and the commands that bind and
// unbind `codes`.
std::string tag(int pid);
std::string bind_commands(const std::set<int>& codes, int pid);
std::string unbind_commands(const std::set<int>& codes);

// A binding event's command as a key event of ours: the keycode and
// whether it is the press; nothing for another tag (another process's or
// the user's own bindings).
struct Event {
  int code;
  bool down;
};
std::optional<Event> parse_command(std::string_view command, int pid);

// Removes stale bindings, binds the hotkeys, starts the watcher and the
// event thread. False, with the reason logged at ERROR, when sway refused.
// Main thread, once.
bool start(const std::set<int>& hotkey_codes, const KeyHandlers& handlers);

// The keycodes bound by `start` (empty before it): sway reports these
// keys' events of every keyboard, the paste's virtual keyboard included.
std::set<int> bound_codes();

}  // namespace sayvel::keys_sway
