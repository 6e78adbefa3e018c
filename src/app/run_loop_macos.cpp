// The macOS run loop: the event-tap order. The core owns the event-tap
// thread (the tap, its run loop, the modifier poller and the watchdog are
// started there), the 5 s wait for it, the tap holder that the watchdog
// and the wake handler share, and the exit when no tap can be made; the
// back-end supplies only the entries of the event-tap seam. Before the tap
// the permissions are logged and Input Monitoring, which the tap needs, is
// asked for; a program that cannot make its tap says why in an alert that
// outlives it before it ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/run_loop.h"
#include "app/run_loop_parts.h"
#include "core/base/log.h"
#include "core/dictation/dispatcher.h"
#include "core/dictation/watchdog.h"
#include "core/macos/hotkey_mac.h"
#include "core/macos/permissions_mac.h"
#include "core/macos/tap_event_mac.h"
#include "core/macos/tap_health_mac.h"
#include "platform/event_tap.h"
#include "platform/session.h"

namespace sayvel::app {

namespace {

const log::Logger& logger() {
  return log::get("sayvel");
}

constexpr auto TAP_READY_WAIT = std::chrono::seconds(5);

// The current event tap, filled once by the event-tap thread and replaced
// by the watchdog when it recreates the tap. Replaced taps are kept: they
// stay attached to the event-tap thread's run loop.
class TapHolder {
 public:
  event_tap::TapRef tap() const {
    std::lock_guard lock(mutex_);
    return tap_;
  }
  void store(event_tap::TapRef tap) {
    std::lock_guard lock(mutex_);
    if (tap_) retired_.push_back(tap_);
    tap_ = std::move(tap);
  }

 private:
  mutable std::mutex mutex_;
  event_tap::TapRef tap_;
  std::vector<event_tap::TapRef> retired_;
};

// A one-shot signal with a bounded wait.
class ReadySignal {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  void wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Everything the event-tap thread, the watchdog and the wake handler
// share; lives for the rest of the process.
struct TapThread {
  config::Settings& config;
  wiring::Wiring wiring;
  hotkey_mac::HotkeySplit split;
  KeyHandlers handlers;
  tap_event::TapCallback callback;
  TapHolder holder;
  ReadySignal ready;
  event_tap::RunLoopRef run_loop = nullptr;
  std::atomic<bool> refused{false};  // set before `ready` when no tap could be made

  tap_health::TapOps tap_ops() {
    tap_health::TapOps ops;
    ops.is_enabled = [this] { return event_tap::tap_is_enabled(holder.tap()); };
    ops.enable = [this] { event_tap::enable_tap(holder.tap(), true); };
    ops.recreate = [this] {
      event_tap::TapRef tap = event_tap::create_event_tap(callback);
      if (!tap) return false;
      event_tap::add_tap_to_run_loop(tap, run_loop);
      event_tap::enable_tap(tap, true);
      holder.store(std::move(tap));
      return true;
    };
    ops.sleep = [](double seconds) {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    return ops;
  }

  // The body of the event-tap thread.
  void run() {
    // 1-3. The tap.
    event_tap::TapRef tap = event_tap::create_event_tap(callback);
    if (!tap) {
      logger().error("Could not create event tap!");
      logger().error("Grant Accessibility permission to Sayvel in System Settings.");
      refused = true;
      ready.set();
      return;
    }
    logger().info("Event tap created successfully!");

    // 4-5. Its source in this thread's run loop, enabled, then stored.
    run_loop = event_tap::current_run_loop();
    event_tap::add_tap_to_run_loop(tap, run_loop);
    event_tap::enable_tap(tap, true);
    holder.store(tap);

    // 6. The modifier poller, when there are modifier hotkeys.
    std::shared_ptr<hotkey_mac::PollerState> poller;
    if (!split.poller_codes.empty()) {
      hotkey_mac::PollerReadings readings;
      readings.modifier_flags = event_tap::modifier_flags;
      readings.seconds_since_last_key_down = event_tap::seconds_since_last_key_down;
      poller = hotkey_mac::start_modifier_poller(split.poller_codes, handlers,
                                                 dispatcher::is_recording_locked, readings);
    }

    // 7. The watchdog, with the tap's health as its last step. Its reset
    // of the hotkey state sets the poller's flag first, then clears the
    // lock.
    watchdog::Options options;
    options.flavour = Platform::macos;
    options.sound_on = config.is_set("sound_on");
    options.on_lock_reset = dispatcher::reset_lock_state;
    options.is_locked_fn = dispatcher::is_recording_locked;
    options.on_timeout = dispatcher::timeout_callback(config, wiring);
    options.reset_platform_hotkeys = [poller] {
      if (poller) poller->force_reset = true;
    };
    options.after_checks = [ops = tap_ops()] { tap_health::check_event_tap(ops); };
    watchdog_slot() = watchdog::start_watchdog(wiring, options);

    // 8-9. Ready; then this thread's run loop for the life of the process.
    ready.set();
    logger().info("Background event tap thread running");
    event_tap::run_current_run_loop();
  }
};

}  // namespace

void _main_macos(config::Settings& config, const std::set<int>& hotkey_codes,
                 const std::set<int>& lock_codes) {
  wiring::Wiring wiring = platform_wiring(config);

  // 1. The dispatcher.
  entries_slot() = dispatcher::_make_dispatch(config, hotkey_codes, lock_codes, wiring);

  // 2-3. The hotkeys split between the tap and the poller, and logged.
  auto* shared = new TapThread{
      config, wiring, hotkey_mac::classify_modifier_hotkeys(hotkey_codes), {}, {}, {}, {}, nullptr};
  for (const auto& line : hotkey_mac::split_log_lines(shared->split)) logger().info(line);

  // 4. The event callback, used by the first tap and every recreated one.
  // The system's notices that it disabled the tap come to the same
  // callback: the tap is enabled again there and then, rather than at the
  // watchdog's next look, 5 s of deaf hotkeys later.
  shared->handlers = entries_slot();
  shared->callback = [shared, keys = hotkey_mac::create_event_callback(
                                  hotkey_codes, shared->handlers)](const tap_event::TapEvent& e) {
    if (tap_event::is_disabled_notice(e.type)) {
      tap_health::on_disabled_notice(e.type, shared->tap_ops());
      return;
    }
    keys(e);
  };

  // The permissions as the system has them, in one line; a listen-only
  // tap for key events needs Input Monitoring, so it is asked for (the
  // system's prompt) before the tap is tried.
  permissions_mac::Status permissions = event_tap::permission_status();
  logger().info(permissions_mac::status_line(permissions));
  bool listen_granted = permissions.input_monitoring || event_tap::request_listen_access();
  if (!listen_granted) logger().warning(permissions_mac::INPUT_MONITORING_NOT_GRANTED);

  // 5-7. The event-tap thread, and the wait for it.
  std::thread([shared] { shared->run(); }).detach();
  shared->ready.wait_for(TAP_READY_WAIT);

  // 8. No tap in time: the program cannot hear its hotkeys. An agent has
  // no window to vanish from, so an alert (a process of its own, which
  // outlives this one) says what is missing before the program ends.
  if (!shared->holder.tap()) {
    platform::show_alert(permissions_mac::tap_failed_alert(
        shared->refused ? permissions_mac::TapFailure::refused : permissions_mac::TapFailure::late,
        listen_granted));
    logger().error("Event tap failed to initialize \u2014 exiting");
    log::flush();
    std::_Exit(1);
  }

  // 9. The wake handler.
  event_tap::register_wake_handler([shared] { tap_health::on_wake(shared->tap_ops()); });
  logger().info("Registered wake-from-sleep handler");

  // 10-11. Listening, then the tray, whose Quit ends the process. The
  // tap is up: the microphone prompt, when it was never answered, comes
  // now rather than in the first dictation, and what the program still may
  // not do is said before the tray.
  announce_listening();
  if (permissions_mac::should_request_microphone(permissions))
    event_tap::request_microphone_access(permissions_mac::microphone_answered);
  platform::check_permissions();
  run_tray(Platform::macos, config);
}

}  // namespace sayvel::app
