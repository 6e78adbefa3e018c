// The first-launch gate: whether start-up shows the wizard.
#pragma once

#include "core/settings/config.h"

namespace sayvel::onboarding {

// True unless `onboarding_completed` is present and not blank.
bool should_show_onboarding(const config::Settings& config);

}  // namespace sayvel::onboarding
