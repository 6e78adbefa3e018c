// The first-launch wizard on macOS: an NSPanel of four screens over the
// core's screen table and navigation (core/onboarding), with the look of
// core/onboarding and core/wizard_mac.
#pragma once

#include "core/settings/config.h"

namespace sayvel::wizard_cocoa {

// Logs "show_onboarding: creating wizard" and registers a new wizard. On
// the main thread it is shown at once and, with `modal`, the call returns
// when the panel's modal run has ended (finished or closed); from another
// thread the showing is handed to the main thread and the call returns at
// once. A failure while showing is logged as "Failed to show onboarding
// wizard" with its trace; the start-up then goes on without onboarding.
void show_onboarding(config::Settings& config, bool modal = true);

}  // namespace sayvel::wizard_cocoa
