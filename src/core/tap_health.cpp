/*
 * Checks an event tap and revives it in growing steps: enable the present one, then create
 * another. The decisions reach the system only through the TapOps callbacks, and seam_ops supplies
 * callbacks that work on a shared TapHolder.
 */
#include "core/tap_health.h"

#include <chrono>
#include <thread>

#include "core/log.h"

namespace sayvel::tap_health {

Outcome check_event_tap(const TapOps& ops) {
  const log::Logger& logger = log::get("sayvel.watchdog");
  if (ops.is_enabled()) return Outcome::enabled;

  logger.warning("Event tap was disabled \u2014 re-enabling");
  ops.enable();
  // Blocks the calling thread between enabling the tap and looking again.
  ops.sleep(RE_ENABLE_WAIT);
  if (ops.is_enabled()) return Outcome::re_enabled;

  logger.error("Re-enable failed \u2014 recreating event tap");
  if (ops.recreate()) {
    logger.info("Event tap recreated successfully");
    return Outcome::recreated;
  }
  logger.error("Failed to recreate event tap \u2014 Accessibility permission may need reset");
  return Outcome::failed;
}

// Enables without checking first, and neither waits nor recreates on failure.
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

// The callbacks refer to `holder`, which must outlive the returned TapOps.
TapOps seam_ops(TapHolder& holder, keys::TapCallback callback, keys::RunLoopRef target_loop) {
  TapOps ops;
  ops.is_enabled = [&holder] {
    auto tap = holder.get();
    return tap && keys::tap_is_enabled(tap);
  };
  ops.enable = [&holder] {
    if (auto tap = holder.get()) keys::enable_tap(tap, true);
  };
  ops.recreate = [&holder, callback = std::move(callback), target_loop] {
    keys::TapRef tap = keys::create_event_tap(callback);
    if (!tap) return false;
    // Without a target loop, the tap joins the loop of the thread that calls recreate.
    keys::add_tap_to_run_loop(tap, target_loop ? target_loop : keys::current_run_loop());
    keys::enable_tap(tap, true);
    // Stored last, so a failed creation leaves the holder unchanged.
    holder.set(tap);
    return true;
  };
  ops.sleep = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  return ops;
}

}  // namespace sayvel::tap_health
