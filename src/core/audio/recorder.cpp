#include "core/audio/recorder.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

#include "core/audio/audio_io.h"
#include "core/audio/live_encoder.h"
#include "core/audio/resample.h"
#include "core/audio/wav.h"
#include "core/base/log.h"
#include "core/base/number_text.h"

namespace sayvel::recorder {

namespace {

const log::Logger& logger() {
  return log::get("sayvel.recorder");
}

using Block = std::vector<float>;

// The recorder's mutex: every change of _recording and every use of the
// stream handle happens under it.
std::mutex _lock;
int _native_rate = 0;  // 0: none yet
std::unique_ptr<audio_io::InputStream> _stream;

// Held only for a moment, by the callback's append, the start's emptying
// and the stop's taking. A deque grows by small nodes, never by moving
// what it holds, so an append costs the same at minute ten as at second one.
std::mutex g_frames_mutex;
std::deque<Block> _audio_frames;

// Read without _lock by the queries and the callback. `_recording` is the
// recording in progress as one word: its id times two, plus one once a
// stop has taken it; 0 when none. It changes under _lock, except by
// take_recording's compare-and-swap, which needs no lock; so every other
// change is a compare-and-swap too, or made where no take can race it.
std::atomic<std::uint64_t> _recording{0};
std::atomic<double> _record_start{0.0};
std::atomic<double> _last_frame_time{0.0};
std::atomic<bool> _stream_error{false};
// A stalled recording whose stream is closed and whose audio waits for
// its stop.
std::atomic<bool> g_kept_after_stall{false};

std::atomic<double (*)()> g_clock{nullptr};

RecordingId g_last_id = NO_RECORDING;  // under _lock

constexpr std::uint64_t untaken(RecordingId id) {
  return id * 2;
}
constexpr std::uint64_t taken(RecordingId id) {
  return id * 2 + 1;
}
constexpr RecordingId id_of(std::uint64_t word) {
  return word / 2;
}

// Under _lock: ends the recording in progress when `meant` says it is the
// one the caller names. True when it did.
template <class Meant>
bool end_locked(Meant meant) {
  std::uint64_t word = _recording.load();
  while (word != 0 && meant(word))
    if (_recording.compare_exchange_weak(word, 0)) return true;
  return false;
}

// Runs on the audio thread: constant work per buffer, never _lock.
void cb(const float* samples, std::size_t frames, unsigned status) {
  if (status != 0) {
    _stream_error = true;
    logger().warning("Audio stream error: " + audio_io::status_text(status));
  }
  if (_recording.load() == 0 || frames == 0) return;
  try {
    Block block(samples, samples + frames);
    std::lock_guard lock(g_frames_mutex);
    _audio_frames.push_back(std::move(block));
  } catch (...) {
    // Out of memory: this buffer is lost, but nothing may unwind into the
    // audio library's thread.
    return;
  }
  try {
    live_encoder::block(samples, frames);  // a copy for the upload's encoder
  } catch (...) {
    // Its encoding then misses this buffer and is not used.
  }
  _last_frame_time = now();
}

// Under _lock. Stops and closes the held stream; the handle is gone
// afterwards whatever happened. Returns the first failure's text.
std::string close_stream() {
  auto stream = std::move(_stream);
  std::string error;
  try {
    stream->stop();
  } catch (...) {
    error = log::describe(std::current_exception());
  }
  // Closed even after a failed stop, so that the device and the back-end
  // lease are let go of.
  try {
    stream->close();
  } catch (...) {
    if (error.empty()) error = log::describe(std::current_exception());
  }
  return error;
}

// Under _lock.
void open_and_start(int rate) {
  auto stream = audio_io::open_input_stream(double(rate), cb);
  try {
    stream->start();
  } catch (...) {
    try {
      stream->close();
    } catch (...) {
    }
    throw;
  }
  _stream = std::move(stream);
}

// Under _lock.
void refresh_locked() {
  if (_stream) close_stream();
  try {
    audio_io::refresh();
    logger().info("Audio device list refreshed");
  } catch (...) {
    logger().warning("Failed to refresh audio devices: " + log::describe(std::current_exception()));
  }
}

// Seconds with one decimal ("1.5"), as the status lines show them.
std::string seconds_text(double seconds) {
  return number_text::fixed(seconds, 1);
}

// Under _lock, at the stop, with the recording's blocks taken out. A
// microphone that stopped delivering (the stream died with the sound
// server, the device went away) is told at the release: what was recorded
// is still delivered, and the back-end is re-initialised as the stall
// reset would do, so that the next recording finds the device afresh.
// Both tests must hold: buffers that arrive in bursts leave a gap before
// the release but no audio missing.
void check_delivery(const std::deque<Block>& blocks, double stop_time, double duration) {
  const double last = _last_frame_time.load();
  std::size_t samples = 0;
  for (const Block& b : blocks) samples += b.size();
  const double recorded = _native_rate > 0 ? double(samples) / _native_rate : 0.0;
  if (stop_time - last <= MIC_GAP_LIMIT || duration - recorded <= MIC_GAP_LIMIT) return;
  logger().warning("Microphone stopped delivering audio " + seconds_text(last - _record_start) +
                   "s into the recording \u2014 only " + seconds_text(recorded) + "s of " +
                   seconds_text(duration) + "s was recorded");
  refresh_locked();
}

// The device's rate as a whole number, or nothing when the query fails or
// answers something that is no usable rate.
std::optional<int> query_native_rate() {
  try {
    std::optional<double> rate = audio_io::default_input_rate();
    if (rate && *rate >= 1.0 && *rate < 10'000'000.0) return int(*rate);
  } catch (...) {
  }
  return std::nullopt;
}

// The blocks as one WAV buffer at `sample_rate`, resampled from the native
// rate when it differs (logged when `log_resampling`).
std::string to_wav(std::deque<Block> blocks, int native_rate, int sample_rate,
                   bool log_resampling) {
  std::size_t total = 0;
  for (const Block& b : blocks) total += b.size();
  std::vector<float> samples;
  samples.reserve(total);
  while (!blocks.empty()) {
    samples.insert(samples.end(), blocks.front().begin(), blocks.front().end());
    blocks.pop_front();  // keeps the peak near one copy of the audio
  }

  if (native_rate != 0 && native_rate != sample_rate) {
    int g = std::gcd(sample_rate, native_rate);
    int up = sample_rate / g, down = native_rate / g;
    if (log_resampling)
      logger().info("Resampling " + std::to_string(samples.size()) + " samples from " +
                    std::to_string(native_rate) + "Hz to " + std::to_string(sample_rate) +
                    "Hz (ratio " + std::to_string(up) + "/" + std::to_string(down) + ")");
    samples = resample::resample_poly(samples, up, down);
  }
  return wav::build_from_float(samples, sample_rate);
}

}  // namespace

double now() {
  if (auto clock = g_clock.load()) return clock();
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

RecordingId start_recording(int sample_rate) {
  std::lock_guard lock(_lock);
  if (_recording.load() != 0) return NO_RECORDING;
  {
    std::lock_guard frames(g_frames_mutex);
    _audio_frames.clear();
  }
  double t = now();
  _record_start = t;
  _last_frame_time = t;
  _stream_error = false;
  g_kept_after_stall = false;
  const RecordingId id = ++g_last_id;
  _recording = untaken(id);

  if (auto rate = query_native_rate()) {
    _native_rate = *rate;
    if (_native_rate != sample_rate)
      logger().info("Mic native rate " + std::to_string(_native_rate) +
                    "Hz \u2014 will resample to " + std::to_string(sample_rate) + "Hz");
  } else {
    _native_rate = sample_rate;
  }
  live_encoder::recording_started(id, _native_rate, sample_rate);

  try {
    open_and_start(_native_rate);
  } catch (const audio_io::AudioError& e) {
    logger().warning(std::string("Audio device error: ") + e.what() +
                     " \u2014 refreshing device list and retrying");
    refresh_locked();
    try {
      open_and_start(_native_rate);
    } catch (...) {
      logger().error("Audio device unavailable after retry: " +
                     log::describe(std::current_exception()));
      _recording = 0;
      live_encoder::recording_ended(false);
      return NO_RECORDING;
    }
  }
  return id;
}

namespace {

template <class Meant>
std::pair<std::optional<std::string>, double> stop_meant(int sample_rate, double min_duration,
                                                         Meant meant) {
  std::deque<Block> blocks;
  int native_rate = 0;
  double duration = 0.0;
  {
    std::lock_guard lock(_lock);
    if (!end_locked(meant)) return {std::nullopt, 0.0};
    const double stop_time = now();
    duration = stop_time - _record_start;
    if (_stream) {
      std::string error = close_stream();
      if (!error.empty()) logger().warning("Error closing audio stream: " + error);
    }
    {
      std::lock_guard frames(g_frames_mutex);
      blocks.swap(_audio_frames);
    }
    native_rate = _native_rate;
    live_encoder::recording_ended(true);
    check_delivery(blocks, stop_time, duration);
  }

  if (duration < min_duration || blocks.empty()) return {std::nullopt, duration};
  return {to_wav(std::move(blocks), native_rate, sample_rate, true), duration};
}

}  // namespace

std::pair<std::optional<std::string>, double> stop_recording(int sample_rate, double min_duration) {
  return stop_meant(sample_rate, min_duration, [](std::uint64_t) { return true; });
}

std::pair<std::optional<std::string>, double> stop_recording(int sample_rate, double min_duration,
                                                             RecordingId id) {
  return stop_meant(sample_rate, min_duration,
                    [id](std::uint64_t word) { return id != NO_RECORDING && id_of(word) == id; });
}

RecordingId current_recording() {
  return id_of(_recording.load());
}

bool take_recording(RecordingId id) {
  if (id == NO_RECORDING) return false;
  std::uint64_t word = untaken(id);
  return _recording.compare_exchange_strong(word, taken(id));
}

bool cancel_recording(RecordingId id) {
  std::lock_guard lock(_lock);
  if (id == NO_RECORDING || !end_locked([id](std::uint64_t word) { return word == untaken(id); }))
    return false;
  if (_stream) close_stream();
  live_encoder::recording_ended(false);
  return true;
}

std::optional<std::string> snapshot_recording(int sample_rate, double min_duration) {
  std::deque<Block> blocks;
  int native_rate = 0;
  {
    // The recorder's mutex keeps a stop from taking the blocks away; the
    // callback only appends, which leaves the blocks already there where
    // they are, so they are copied without holding it up.
    std::lock_guard lock(_lock);
    if (_recording.load() == 0 || now() - _record_start < min_duration) return std::nullopt;
    std::vector<const Block*> held;
    {
      std::lock_guard frames(g_frames_mutex);
      for (const Block& b : _audio_frames) held.push_back(&b);
    }
    for (const Block* b : held) blocks.push_back(*b);
    native_rate = _native_rate;
  }
  if (blocks.empty()) return std::nullopt;
  return to_wav(std::move(blocks), native_rate, sample_rate, false);
}

bool is_recording() {
  return _recording.load() != 0;
}

double get_record_start() {
  return _record_start.load();
}

bool is_stalled() {
  if (_recording.load() == 0 || g_kept_after_stall.load()) return false;
  double last = _last_frame_time.load();
  if (last == 0.0) return false;
  return now() - last > STALL_TIMEOUT;
}

bool has_stream_error() {
  return _stream_error.load();
}

bool force_reset() {
  std::lock_guard lock(_lock);
  if (_recording.exchange(0) == 0) return false;
  if (_stream) close_stream();
  live_encoder::recording_ended(false);
  return true;
}

Stalled end_stalled(RecordingId id) {
  std::lock_guard lock(_lock);
  std::uint64_t word = untaken(id);
  if (id == NO_RECORDING || !_recording.compare_exchange_strong(word, taken(id)))
    return Stalled::gone;
  // Closed first: no buffer can come in between the look at the blocks and
  // the recording's end.
  std::string error = _stream ? close_stream() : std::string();
  bool captured;
  {
    std::lock_guard frames(g_frames_mutex);
    captured = !_audio_frames.empty();
  }
  if (!captured) {
    _recording = 0;  // taken by this call: no other can change it now
    live_encoder::recording_ended(false);
    return Stalled::empty;
  }
  if (!error.empty()) logger().warning("Error closing audio stream: " + error);
  g_kept_after_stall = true;
  return Stalled::captured;
}

void _refresh_audio_devices() {
  std::lock_guard lock(_lock);
  refresh_locked();
}

void set_clock_for_tests(double (*clock)()) {
  g_clock = clock;
}

}  // namespace sayvel::recorder
