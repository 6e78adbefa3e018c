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

bool is_locked(const Options& o) {
  return o.is_locked_fn ? o.is_locked_fn() : false;
}

// Hands recording `id`, which this check ended and took, to the time-out
// callback on a thread of its own, so that the watchdog never waits on the
// network.
void deliver(const wiring::Wiring& w, const Options& o, bool locked, recorder::RecordingId id) {
  auto on_timeout = o.on_timeout;
  w.spawn([on_timeout, locked, id] { on_timeout(locked, id); });
}

// Step 2: true when it applied (the recording was stalled or failed),
// whether or not the reset then found the recording to end. A stall ends
// the recording there and transcribes what it captured at once: the lock
// goes, the hotkey's held state with it, and the recorder's stop logs its
// microphone WARNING and re-initialises the back-end. A stall that
// captured nothing, and a stream error, drop the recording. A recording
// that a run has already taken is that run's to end.
bool check_stall(const wiring::Wiring& w, const Options& o, recorder::RecordingId id) {
  if (!(w.is_stalled() || w.has_stream_error())) return false;
  bool stream_error = w.has_stream_error();
  if (!stream_error && o.on_timeout && w.end_stalled) {
    const bool locked = is_locked(o);
    switch (w.end_stalled(id)) {
      case recorder::Stalled::gone:
        return true;
      case recorder::Stalled::captured:
        _reset_hotkey_state(o);
        w.play("error", o.sound_on);
        console::status("(microphone stopped \u2014 transcribing)");
        deliver(w, o, locked, id);
        return true;
      case recorder::Stalled::empty:
        break;  // dropped: told as the reset below
    }
  } else if (!w.cancel_recording(id)) {
    return true;
  }

  std::string line =
      std::string("Recording reset (") + (stream_error ? "stream error" : "audio stalled") + ")";
  if (o.flavour != Platform::windows) line += " \u2014 mic may have disconnected";
  logger().warning(line);
  _reset_hotkey_state(o);
  w.play("error", o.sound_on);
  console::status(std::string("(audio ") + (stream_error ? "stream error" : "stalled") +
                  ", reset)");
  w.refresh_audio_devices();
  return true;
}

// Step 3. The recording is taken before anything is shown: one that a
// run has taken meanwhile (a release, a lock's end) is that run's.
void check_time_limit(const wiring::Wiring& w, const Options& o, recorder::RecordingId id) {
  double elapsed = w.now() - w.get_record_start();
  bool locked = is_locked(o);
  double limit = locked ? locked_limit(o) : recording_limit(o);
  if (!(elapsed > limit)) return;
  if (o.on_timeout && !w.take_recording(id)) return;

  const char* mode = locked ? "locked" : "PTT";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.0f", elapsed);
  logger().warning(std::string("Recording timeout after ") + seconds + "s (" + mode +
                   ") \u2014 transcribing");
  _reset_hotkey_state(o);
  w.play("error", o.sound_on);
  console::status(std::string("(recording timed out [") + mode + "] \u2014 transcribing)");
  if (o.on_timeout) {
    deliver(w, o, locked, id);
  } else if (w.cancel_recording(id)) {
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
  const recorder::RecordingId id = wiring.current_recording();
  if (id != recorder::NO_RECORDING && !check_stall(wiring, options, id) &&
      wiring.current_recording() == id)
    check_time_limit(wiring, options, id);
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
