// The recording watchdog: a background thread that wakes every few seconds
// and heals what would otherwise leave the program stuck. A recording whose
// audio stalled is ended there and what it captured is delivered through
// the time-out callback, with the hotkey state cleared; one that captured
// nothing, or whose stream reported an error, is reset (its audio dropped,
// the audio back-end re-initialised, the hotkey state cleared); a
// recording past its time limit is ended and delivered through the
// time-out callback. The callback runs on a thread of its own so the
// watchdog never waits on the network. Each check names the recording it
// found (recorder::RecordingId) and takes it before it acts: one that a
// run has taken meanwhile is left to that run. A platform step (the macOS event-tap health check)
// can run at the end of every cycle.
//
// The limits and log lines follow the platform flavour: Windows allows a
// locked recording 300 s; macOS and Linux allow 600 s and add
// " \u2014 mic may have disconnected" to the reset line.
//
// Threads: one watchdog thread per `Watchdog`; every recorder query is a
// separate call behind the recorder's own mutex, so a recording may end
// between two of them. Time-outs run on threads from `Wiring::spawn`.
// Logs under "sayvel.watchdog".
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/audio/recorder.h"
#include "core/base/platform_kind.h"
#include "core/dictation/wiring.h"

namespace sayvel::watchdog {

inline constexpr double CHECK_PERIOD = 5.0;
inline constexpr double RECORDING_TIMEOUT = 60.0;

// The limit of a locked recording for a platform flavour.
double locked_recording_timeout(Platform flavour);

struct Options {
  Platform flavour = current_platform();
  // Whether the watchdog's error cue plays: the setting's value when the
  // watchdog starts.
  bool sound_on = true;
  // Clears the lock state (the run loop passes dispatcher::reset_lock_state).
  std::function<void()> on_lock_reset;
  // Whether the recording in progress is locked; absent counts as not.
  std::function<bool()> is_locked_fn;
  // Delivers recording `recording`, which the watchdog ended and took: a
  // timed-out one, or a stalled one that captured audio. Absent means such
  // a recording is dropped instead.
  std::function<void(bool is_locked, recorder::RecordingId recording)> on_timeout;
  // The platform's own part of clearing the hotkey state, run before
  // `on_lock_reset` (macOS: the modifier poller's force_reset flag).
  std::function<void()> reset_platform_hotkeys;
  // Runs at the end of every cycle, whatever the checks found (macOS: the
  // event-tap health check).
  std::function<void()> after_checks;
  // The period and the limits; zero or less takes the flavour's value.
  double period = CHECK_PERIOD;
  double recording_timeout = 0.0;
  double locked_timeout = 0.0;
};

// Clears the hotkey state: the platform's part, then the lock state, each
// when given, in that order.
void _reset_hotkey_state(const Options& options);

// One check: the stall and stream-error reset, else the time-limit check,
// then `after_checks`. The watchdog thread runs it once per period.
void check_once(const wiring::Wiring& wiring, const Options& options);

// The watchdog thread. It runs until the object is destroyed, which stops
// and joins it (at once, between checks; after the current check, during
// one). The run loop keeps it for the life of the process.
class Watchdog {
 public:
  Watchdog(wiring::Wiring wiring, Options options);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void run();

  const wiring::Wiring wiring_;
  const Options options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// Starts the watchdog; on the Windows flavour it then logs
// "Watchdog started (recording timeout + stall detection)".
std::unique_ptr<Watchdog> start_watchdog(wiring::Wiring wiring, Options options);

}  // namespace sayvel::watchdog
