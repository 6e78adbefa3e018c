/*
 * Brings a disabled event tap back through the callbacks in `TapOps`. The watchdog's check
 * escalates from enabling to recreating, while the wake and notice handlers enable once and return
 * what `is_enabled` then says. No state is kept between calls.
 */
#include "core/macos/tap_health_mac.h"

#include "core/base/log.h"
#include "core/macos/tap_event_mac.h"

namespace sayvel::tap_health {

Outcome check_event_tap(const TapOps& ops) {
  const log::Logger& logger = log::get("sayvel.watchdog");
  if (ops.is_enabled()) return Outcome::enabled;

  logger.warning("Event tap was disabled \u2014 re-enabling");
  ops.enable();
  ops.sleep(RE_ENABLE_WAIT);
  if (ops.is_enabled()) return Outcome::re_enabled;

  logger.error("Re-enable failed \u2014 recreating event tap");
  // Reached only when the tap is still disabled after the wait, so a tap that recovers is not
  // replaced.
  if (ops.recreate()) {
    logger.info("Event tap recreated successfully");
    return Outcome::recreated;
  }
  logger.error("Failed to recreate event tap \u2014 Accessibility permission may need reset");
  return Outcome::failed;
}

bool on_wake(const TapOps& ops) {
  const log::Logger& logger = log::get("sayvel");
  logger.info("System woke from sleep \u2014 re-enabling event tap");
  ops.enable();
  bool enabled = ops.is_enabled();
  if (enabled) {
    logger.info("Event tap re-enabled successfully");
  } else {
    logger.error("Failed to re-enable event tap!");
  }
  return enabled;
}

bool on_disabled_notice(int type, const TapOps& ops) {
  ops.enable();
  // Anything but the timeout type is logged as user input, so `type` must be one of the two
  // notices.
  log::get("sayvel.hotkey_mac")
      .info(type == tap_event::EVENT_TAP_DISABLED_BY_TIMEOUT
                ? "Event tap disabled by timeout \u2014 re-enabled"
                : "Event tap disabled by user input \u2014 re-enabled");
  return ops.is_enabled();
}

}  // namespace sayvel::tap_health
