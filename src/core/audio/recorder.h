// The microphone recorder: captures the default input device between a
// start and a stop, at the device's own rate, and at the stop turns what
// it captured into a WAV buffer at the target rate (resampled once). It
// also tells the watchdog whether a recording stalled or its stream
// reported an error, and lets the watchdog and the tray reset a stuck
// recording and re-initialise the audio back-end.
//
// One recorder per process. Threads: every function may be called from
// any thread. start_recording, the stream part of stop_recording,
// force_reset and _refresh_audio_devices are serialised by the recorder's
// mutex, so a stop or reset that arrives while a start is opening the
// device waits for it and then closes what it opened. The queries
// (is_recording, current_recording, get_record_start, is_stalled,
// has_stream_error) and take_recording never block. The capture callback
// runs on the audio thread, takes only a short-lived frames mutex and
// never the recorder's mutex. Resampling and building the WAV buffer run
// on the stopping thread, after the mutex is released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace sayvel::recorder {

// Which recording: each start gives a new one, counting up from 1, never
// reused in the life of the process; 0 is none. Whoever ends a recording
// (a stop, a reset, a cancel) names it, so that a call meant for one
// recording can never end the next, and a recording that a stop has
// taken (take_recording) reaches that stop and nothing else.
using RecordingId = std::uint64_t;
inline constexpr RecordingId NO_RECORDING = 0;

constexpr double STALL_TIMEOUT = 5.0;
// At the stop, a recording whose last buffer came more than this long
// before the release, and whose audio falls short of its duration by more
// than this, lost its microphone: stop_recording logs a WARNING with what
// was recorded and when the microphone stopped, delivers what was
// recorded, and re-initialises the audio back-end.
constexpr double MIC_GAP_LIMIT = 1.0;

// Starts a recording: its id, or NO_RECORDING (false) when one is already
// in progress or the microphone could not be opened (after one refresh of
// the device list and one retry). Blocks while the device opens.
RecordingId start_recording(int sample_rate);

// Stops the recording in progress: (WAV bytes, duration in seconds).
// (nothing, 0.0) when no recording was in progress; (nothing, duration)
// when it was shorter than `min_duration` or captured nothing. Each
// recording reaches exactly one caller. Failures while building the WAV
// buffer propagate (the recorder is already idle by then). Blocks for the
// stream's stop and close, and for a refresh of the back-end after a
// microphone that stopped delivering (MIC_GAP_LIMIT).
std::pair<std::optional<std::string>, double> stop_recording(int sample_rate, double min_duration);
// The same for recording `id` only, taken or not: (nothing, 0.0) when it
// is not the one in progress (it ended, or `id` is NO_RECORDING).
std::pair<std::optional<std::string>, double> stop_recording(int sample_rate, double min_duration,
                                                             RecordingId id);

// The recording in progress (opening, recording, or taken and not yet
// stopped), or NO_RECORDING. Never blocks.
RecordingId current_recording();
// Takes recording `id` for the stop that will end it: from now on a
// cancel_recording finds it gone. False when `id` is not in progress or is
// already taken. Never blocks (it may be called with other modules' locks
// held).
bool take_recording(RecordingId id);
// Drops recording `id` without delivering it, as force_reset does, unless
// a stop has taken it: true when it did.
bool cancel_recording(RecordingId id);

// A WAV buffer of what the recording in progress has captured so far, at
// `sample_rate`, while it goes on: nothing when none is in progress, it has
// lasted less than `min_duration`, or nothing was captured yet. Logs
// nothing; the copy and the resampling run on the calling thread, which
// holds the recorder's mutex only for the copy.
std::optional<std::string> snapshot_recording(int sample_rate, double min_duration);

bool is_recording();
// The clock the recorder stamps its starts and buffers with (wall-clock
// seconds since the epoch, or the tests' clock): a duration measured
// against get_record_start() must read this one.
double now();
// Wall-clock seconds since the epoch of the current or last start; 0.0
// before the first.
double get_record_start();
// A recording whose last buffer (or whose start, if none came) is more
// than STALL_TIMEOUT seconds old.
bool is_stalled();
// The stream reported non-zero status flags since the last start.
bool has_stream_error();
// Ends a recording without delivering it, whoever holds it: true when one
// was in progress.
bool force_reset();
// What end_stalled found.
enum class Stalled {
  gone,      // `id` was not in progress, or a stop had taken it
  captured,  // closed and taken, with audio for its stop
  empty,     // nothing was captured: dropped, as force_reset does
};
// Ends the stalled recording `id` where it stalled: its stream is closed
// and, when it captured anything, it is taken for stop_recording(id),
// which delivers what it captured with the microphone WARNING above and
// re-initialises the back-end. It no longer counts as stalled.
Stalled end_stalled(RecordingId id);
// Closes any held stream, then terminates and re-initialises the audio
// back-end so that devices are enumerated afresh. Logs the outcome;
// never throws.
void _refresh_audio_devices();

// For tests: the wall clock the recorder reads (seconds since the epoch);
// nullptr restores the system clock.
void set_clock_for_tests(double (*clock)());

}  // namespace sayvel::recorder
