// The tray entries beyond the nine: "Recent" (the newest dictations of the
// history, put back on the clipboard on request) and "Retry Last
// Dictation" while `history_menu` is set, and "Start at Login" on Linux and
// Windows in installed mode. Without them the menu keeps its nine items.
#pragma once

#include <string>
#include <vector>

#include "core/base/platform_kind.h"
#include "core/dictation/history.h"
#include "core/settings/config.h"
#include "platform/tray.h"

namespace sayvel::app {

inline constexpr std::size_t RECENT_COUNT = 5;
inline constexpr std::size_t RECENT_LABEL_LENGTH = 40;

// The texts the "Recent" submenu shows for `entries` (newest first): the
// entries with a text, each cut to RECENT_LABEL_LENGTH characters (the
// last one an ellipsis when the text is longer), line breaks shown as
// spaces.
std::vector<std::string> recent_labels(const std::vector<history::Entry>& entries);

// Fills the hooks of these entries as the settings and the flavour ask.
void add_extra_menu_hooks(tray::TrayHooks& hooks, Platform flavour, config::Settings& config);

}  // namespace sayvel::app
