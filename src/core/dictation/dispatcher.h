// The push-to-talk and lock dispatcher: turns hotkey presses, hotkey
// releases and other key-downs into recordings and pipeline runs. Hold a
// hotkey to record and let go to deliver; press, let go and press again
// within DOUBLE_TAP_GAP to lock the recording on; then a hotkey press or
// any other key ends it. `cancel` drops a press's recording without a run
// (the AltGr chord; one path for every such drop).
//
// One owner for every recording: each has its id (recorder::RecordingId),
// and whatever ends one takes it first. A run is given its recording when
// it is started, on the key or timer thread (a lock's end takes the
// locked recording at the press), so a cancel that follows finds it
// taken and drops nothing; a cancel names the recording its own press
// started or locked on, and ends that press's lock with it.
//
// With `early_upload` on and the lock on, a release also starts the
// transcription of what was recorded so far (pipeline::EarlyTranscript):
// the run at the end of the wait takes it, a second press within the wait
// calls it off.
//
// With `stream_upload` on, the press that starts a recording also begins
// its streamed upload (upload_stream.h), with the server, language and
// vocabulary of that moment; the run that stops the recording ends it, and
// with `early_upload` the release ends it instead.
//
// State: the lock flag is process-wide, behind its own mutex; the release
// timer slot belongs to each dispatcher, behind the dispatcher's timer
// mutex. When both are held the lock-state mutex is taken first. Neither is
// held while the recorder is called, except for its calls that never block
// (current_recording, take_recording), and pipeline runs take neither.
//
// Threads: `on_press` and `on_release` are called from the keyboard
// back-end's thread(s) and return quickly (their only slow step is opening
// the microphone); `break_lock` is called on a thread of its own per key.
// Timers, pipeline runs, alerts and the transcription server connection
// that a press opens ahead (`Wiring::preconnect`) each get a new thread from
// `Wiring::spawn`. Logs under "sayvel".
#pragma once

#include <functional>
#include <set>

#include "core/audio/recorder.h"
#include "core/dictation/key_handlers.h"
#include "core/dictation/wiring.h"
#include "core/settings/config.h"

namespace sayvel::dispatcher {

// How long a release waits for a second press, in seconds.
inline constexpr double DOUBLE_TAP_GAP = 0.4;

// Builds the three entries around the shared settings (`sample_rate` and
// `sound_on` are read at each use), the hotkey set and the lock-capable set
// (empty when the double-tap lock is off). `config` must outlive every
// thread the entries start. `gap` replaces DOUBLE_TAP_GAP (tests).
KeyHandlers _make_dispatch(config::Settings& config, std::set<int> hotkey_codes,
                           std::set<int> lock_codes, wiring::Wiring wiring,
                           double gap = DOUBLE_TAP_GAP);

// Whether a locked recording is in progress.
bool is_recording_locked();

// Clears the lock flag; touches neither the recorder nor any release timer.
void reset_lock_state();

// The time-out callback that the run loop hands to the watchdog: clears
// the lock state, then runs the pipeline on the calling thread (the
// watchdog's time-out thread) on `recording`, which the watchdog took when
// it ended it (a time-out, a stall). Whether the recording was locked does
// not change what it does.
void _on_timeout(config::Settings& config, const wiring::Wiring& wiring, bool is_locked,
                 recorder::RecordingId recording);
inline void _on_timeout_win(config::Settings& config, const wiring::Wiring& wiring, bool is_locked,
                            recorder::RecordingId recording) {
  _on_timeout(config, wiring, is_locked, recording);
}
std::function<void(bool is_locked, recorder::RecordingId recording)> timeout_callback(
    config::Settings& config, wiring::Wiring wiring);

}  // namespace sayvel::dispatcher
