// Start at login on Linux: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/sayvel.desktop (~/.config/autostart), that
// the desktop session reads at login. Written or removed from the tray's
// "Start at Login" item; its presence is the setting, so the settings file
// is not involved.
//
// Any thread; failures are thrown as std::runtime_error naming the file.
#pragma once

#include <string>

#include "core/settings/paths.h"

namespace sayvel::autostart {

// Where the entry lives for `env`.
std::string entry_path(const paths::Environment& env);
// The entry's text: it starts `executable`.
std::string entry_text(const std::string& executable);

bool enabled(const paths::Environment& env);
// Writes the entry for env.executable (creating the folder) or removes it.
void set_enabled(const paths::Environment& env, bool on);

}  // namespace sayvel::autostart
