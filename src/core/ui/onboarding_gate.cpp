/*
 * Keeps offering the wizard until the completion flag is set.
 */
#include "core/ui/onboarding_gate.h"

namespace sayvel::onboarding {

bool should_show_onboarding(const config::Settings& config) {
  return !config.is_set("onboarding_completed");
}

}  // namespace sayvel::onboarding
