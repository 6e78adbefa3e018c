// The hotkey through the desktop portal's global shortcuts
// (org.freedesktop.portal.GlobalShortcuts, as xdg-desktop-portal 1.16
// and KDE Plasma 5.27 offer it), for Wayland sessions whose compositor
// lets no client see or bind keys: a session is created, each hotkey is
// bound as a shortcut of its own (a description naming Sayvel, the
// setting's key as the preferred trigger; the desktop may let the user
// pick another), and the portal's Activated / Deactivated signals for
// them become the hotkey's press and release in key_routing, as a key
// event of the X11 listener does (which drops a repeated Activated with
// no Deactivated between, as it drops a held key's repeats, and a
// Deactivated of a shortcut that is not held).
//
// Everything talks over a private connection to the session bus, served
// by a thread of its own. The session ends with that connection: closed
// at exit, or dropped by the bus when the process ends.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/dictation/key_handlers.h"

namespace sayvel::keys_portal {

// The portal's GlobalShortcuts version on the session bus; nothing when
// there is no session bus or portal, or the portal lacks the interface.
// Blocks for at most a few seconds (the portal may be started for it).
std::optional<unsigned> version();

// The shortcut of a hotkey keycode, and back.
std::string shortcut_id(int keycode);
std::optional<int> keycode_of_shortcut(std::string_view id);

// The trigger to suggest for a hotkey keycode, in the form the portal
// takes (an xkb key name: "Alt_R", "F13"); empty for a key without one.
std::string preferred_trigger(int keycode);

// Creates the session and asks for the shortcuts. True once the portal
// made the session (the binding's answer, which may wait for the user,
// is logged when it comes); false, with the reason logged at ERROR, when
// it did not. Main thread, once per `stop`.
bool start(const std::set<int>& hotkey_codes, const KeyHandlers& handlers);

// Waits until the portal has answered the binding, at most `limit`: true
// when it bound the shortcuts.
bool wait_bound(std::chrono::milliseconds limit);

// Closes the session and ends the thread (at exit; tests between runs).
void stop();

}  // namespace sayvel::keys_portal
