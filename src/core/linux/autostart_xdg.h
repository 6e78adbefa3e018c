// Start at login on Linux: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/sayvel.desktop (~/.config/autostart), that
// the desktop session reads at login. Written or removed from the tray's
// "Start at Login" item; its presence is the setting, so the settings file
// is not involved.
//
// Any thread; failures are thrown as std::runtime_error naming the file.
#pragma once

#include <stdexcept>
#include <string>

#include "core/settings/paths.h"

namespace sayvel::autostart {

// Where the entry lives for `env`.
std::string entry_path(const paths::Environment& env);
// A program path the entry cannot name: one with a line break or another
// control character.
class UnusablePath : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The entry's text: it starts `executable`, escaped as freedesktop.org's Desktop
// Entry format says. Throws UnusablePath.
std::string entry_text(const std::string& executable);

bool enabled(const paths::Environment& env);
// Writes the entry for env.executable (creating the folder) or removes it.
// False, with a WARNING and nothing written, when the path is unusable.
bool set_enabled(const paths::Environment& env, bool on);

}  // namespace sayvel::autostart
