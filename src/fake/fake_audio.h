// The fake audio back-end, for tests only. It stands where PortAudio
// stands behind core/audio/audio_io.h: a default input device whose rate a test
// chooses, capture streams whose buffers (with status flags) a test
// delivers on a thread of the fake's own, as the library's audio thread
// would, and failures a test scripts for each step. It counts every call
// and records every misuse (a stream used after the back-end was
// terminated, closed twice, left open at a terminate, destroyed without a
// close) so that tests can assert there was none.
//
// It also installs a cue player that records the cues instead of playing
// them, and a clock that tests move by hand.
//
// Threads: every function may be called from any thread, except that
// deliver() must not be called from inside a hook.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sayvel::fake_audio {

// Makes the fake the process's audio back-end and cue player and resets
// everything below to its default: a default input device at 48000 Hz, no
// failures, no hooks, zero counts, the clock at 1000.0 s.
void install();

// ---- the device and failures ----
// The default input device's rate; nothing: there is no default device.
void set_default_rate(std::optional<double> rate);
// The rate query throws AudioError with `text` (empty: it answers again).
void fail_rate_query(const std::string& text);
// The next `times` calls of a step throw AudioError with `text`.
void fail_initialize(int times, const std::string& text);
void fail_terminate(int times, const std::string& text);
void fail_open(int times, const std::string& text);
void fail_start(int times, const std::string& text);
// Every stop / close throws AudioError with `text` (empty: none does). A
// failing close still releases the stream.
void fail_stop(const std::string& text);
void fail_close(const std::string& text);
// Runs at the beginning of every open (it may block or throw anything),
// and inside every terminate. Called without the fake's lock held.
void set_open_hook(std::function<void()> hook);
void set_terminate_hook(std::function<void()> hook);

// ---- buffers ----
// Hands one buffer to the running stream's callback on the fake's audio
// thread and waits until the callback has returned. False when no stream
// is running or it was stopped before the buffer got through.
bool deliver(const std::vector<float>& samples, unsigned status = 0);
// `count` buffers of `frames` samples, each sample `value`.
bool deliver_buffers(int count, std::size_t frames = 1024, float value = 0.25f,
                     unsigned status = 0);
// Calls the latest opened stream's callback on the calling thread (for
// benchmarks). False when there is no open stream.
bool invoke_callback(const float* samples, std::size_t frames, unsigned status = 0);

// ---- what happened ----
struct Counts {
  int initialize = 0, terminate = 0, rate_queries = 0;
  int open = 0, start = 0, stop = 0, close = 0;
  int open_streams = 0;     // opened and not yet closed
  int running_streams = 0;  // started and not yet stopped or closed
  std::vector<double> open_rates;
  std::vector<std::string> violations;
  bool initialised = false;
};
Counts counts();

// ---- cues ----
// The WAV buffers of every cue played so far, in the order the player ran.
std::vector<std::vector<std::string>> cues_played();
// Waits (up to a generous guard time) until `n` cues have played.
bool wait_for_cues(std::size_t n);
// What the recording player answers (true by default).
void set_player_result(bool result);

// ---- the clock ----
// Seconds since the epoch as the recorder sees them after install().
double now();
void set_time(double seconds);
void advance(double seconds);

}  // namespace sayvel::fake_audio
