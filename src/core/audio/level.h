// How loud a recording is, for telling a silent one (nothing but the
// room's own hiss) from one that holds something, speech however quiet.
// The measure is the level of the loudest stretch of WINDOW_SECONDS: the
// root mean square of each window's samples after a high-pass at
// HIGH_PASS_HZ (a microphone's DC offset, mains hum and the rumble of a
// room are no speech; the window's mean is taken out as well), in dB
// relative to full scale (a full-scale square wave is 0 dB, a full-scale
// sine -3 dB). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sayvel::level {

inline constexpr double WINDOW_SECONDS = 0.05;
inline constexpr double HIGH_PASS_HZ = 100.0;

// What digital silence (and an empty recording) measures.
inline constexpr double SILENT_DBFS = -120.0;

// A recording whose loudest window is at or below this is silent. Chosen
// by bench/bench_silence.cpp, halfway across the gap it measures: quiet
// speech peaking at -40 dBFS measures -52 dBFS or more, room noise (white,
// pink, brown, hum) at -60 dBFS RMS -59.5 or less.
inline constexpr double SILENCE_FLOOR_DBFS = -56.0;

// The loudest window's level in dBFS, never below SILENT_DBFS. A recording
// shorter than one window is measured as one window.
double loudest_window_dbfs(std::span<const std::int16_t> samples, int sample_rate);

// True when `wav_bytes` is a WAV buffer (wav.h) whose loudest window is at
// or below `floor_dbfs`. Bytes that are not such a buffer are not silent.
bool is_silent(std::string_view wav_bytes, double floor_dbfs = SILENCE_FLOOR_DBFS);

}  // namespace sayvel::level
