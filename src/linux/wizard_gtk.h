// The first-launch wizard as a GTK window (the macOS flavour): four
// screens with Back and Next, the masked key field pre-filled with the
// stored key each time the key screen shows, "Get Free Key", the page
// label. Return is Next everywhere, also in the key field. Next on the last
// screen completes the onboarding; closing the window leaves it
// incomplete and saves nothing.
//
// Main thread only, before the tray; blocks until the window is gone.
// Logs under "sayvel.onboarding".
#pragma once

#include "core/settings/config.h"

namespace sayvel::wizard {

void show_onboarding(config::Settings& config);

}  // namespace sayvel::wizard
