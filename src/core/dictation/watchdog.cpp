#include "core/dictation/watchdog.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "core/base/console.h"
#include "core/base/log.h"

namespace sayvel::watchdog {

namespace {

const log::Logger& logger() {
  return log::get("sayvel.watchdog");
}

double recording_limit(const Options& o) {
  return o.recording_timeout > 0 ? o.recording_timeout : RECORDING_TIMEOUT;
}

double locked_limit(const Options& o) {
  return o.locked_timeout > 0 ? o.locked_timeout : locked_recording_timeout(o.flavour);
}

// Step 2: true when it applied (the recording was stalled or failed),
// whether or not the reset then found a recording to reset. A stall keeps
// what was captured before it: the stream is closed and the recording
// waits for its release (or its time-out), which transcribes it with the
// recorder's microphone WARNING, so the hotkey state is left as it is. A
// stream error still drops the recording.
bool check_stall(const wiring::Wiring& w, const Options& o) {
  if (!(w.is_stalled() || w.has_stream_error())) return false;
  bool stream_error = w.has_stream_error();
  bool keep = !stream_error && w.keep_after_stall;
  if (!(keep ? w.keep_after_stall() : w.force_reset())) return true;

  std::string line =
      std::string("Recording reset (") + (stream_error ? "stream error" : "audio stalled") + ")";
  if (o.flavour != Platform::windows) line += " \u2014 mic may have disconnected";
  logger().warning(line);
  if (!keep) _reset_hotkey_state(o);
  w.play("error", o.sound_on);
  console::status(std::string("(audio ") + (stream_error ? "stream error" : "stalled") +
                  ", reset)");
  w.refresh_audio_devices();
  return true;
}

// Step 3.
void check_time_limit(const wiring::Wiring& w, const Options& o) {
  double elapsed = w.now() - w.get_record_start();
  bool locked = o.is_locked_fn ? o.is_locked_fn() : false;
  double limit = locked ? locked_limit(o) : recording_limit(o);
  if (!(elapsed > limit)) return;

  const char* mode = locked ? "locked" : "PTT";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.0f", elapsed);
  logger().warning(std::string("Recording timeout after ") + seconds + "s (" + mode +
                   ") \u2014 transcribing");
  _reset_hotkey_state(o);
  w.play("error", o.sound_on);
  console::status(std::string("(recording timed out [") + mode + "] \u2014 transcribing)");
  if (o.on_timeout) {
    auto on_timeout = o.on_timeout;
    w.spawn([on_timeout, locked] { on_timeout(locked); });
  } else if (w.force_reset()) {
    logger().warning("force_reset fallback (no on_timeout set)");
  }
}

}  // namespace

double locked_recording_timeout(Platform flavour) {
  return flavour == Platform::windows ? 300.0 : 600.0;
}

void _reset_hotkey_state(const Options& options) {
  if (options.reset_platform_hotkeys) options.reset_platform_hotkeys();
  if (options.on_lock_reset) options.on_lock_reset();
}

void check_once(const wiring::Wiring& wiring, const Options& options) {
  if (wiring.is_recording() && !check_stall(wiring, options) && wiring.is_recording())
    check_time_limit(wiring, options);
  if (options.after_checks) options.after_checks();
}

Watchdog::Watchdog(wiring::Wiring wiring, Options options)
    : wiring_(std::move(wiring)), options_(std::move(options)) {
  thread_ = std::thread([this] { run(); });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Watchdog::run() {
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options_.period > 0 ? options_.period : CHECK_PERIOD));
  std::unique_lock lock(mutex_);
  for (;;) {
    if (wake_.wait_for(lock, period, [this] { return stopping_; })) return;
    lock.unlock();
    // Its collaborators are not supposed to throw, but one that does must
    // not end the process, and the next check must still come.
    try {
      check_once(wiring_, options_);
    } catch (...) {
      logger().error_with_trace("Watchdog check failed");
    }
    lock.lock();
  }
}

std::unique_ptr<Watchdog> start_watchdog(wiring::Wiring wiring, Options options) {
  bool announce = options.flavour == Platform::windows;
  auto watchdog = std::make_unique<Watchdog>(std::move(wiring), std::move(options));
  if (announce) logger().info("Watchdog started (recording timeout + stall detection)");
  return watchdog;
}

}  // namespace sayvel::watchdog
