// The recorder's costs: stop_recording's work on 60 s of audio (joining
// the blocks, resampling to 16 kHz, converting to PCM, building the WAV)
// at 48000 and 44100 Hz, and the capture callback's cost per buffer. The
// audio goes through the real recorder on the fake back-end.
//
//   bench_recorder              prints the figures
//   bench_recorder --dump DIR   also writes the samples and the resampler's
//                               output on the quality signals, for
//                               bench/recorder_reference.sh to compare
//                               against the reference resampler
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "core/audio/recorder.h"
#include "core/audio/resample.h"
#include "fake/fake_audio.h"

using namespace sayvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int TARGET = 16000;
constexpr double SECONDS = 60.0;
constexpr int REPEATS = 7;

// Speech-like test audio: a wandering tone with a noise floor, the same on
// every run (a fixed linear congruential generator).
std::vector<float> test_audio(int rate, double seconds) {
  std::vector<float> x(std::size_t(rate * seconds));
  std::uint32_t state = 12345;
  double phase = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    double t = double(i) / rate;
    double f = 300 + 250 * std::sin(2 * std::numbers::pi * 0.3 * t);
    phase += 2 * std::numbers::pi * f / rate;
    state = state * 1664525u + 1013904223u;
    double noise = (double(state >> 8) / double(1u << 24) - 0.5) * 0.05;
    x[i] = float(0.4 * std::sin(phase) + noise);
  }
  return x;
}

void write_floats(const std::string& path, const std::vector<float>& x) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(x.data(), sizeof(float), x.size(), f);
  std::fclose(f);
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Fills one recording through the capture callback; returns the mean
// callback time per buffer in nanoseconds.
double record(const std::vector<float>& x) {
  recorder::start_recording(TARGET);
  auto t = Clock::now();
  std::size_t buffers = 0;
  for (std::size_t at = 0; at < x.size(); at += 1024, ++buffers)
    fake_audio::invoke_callback(x.data() + at, std::min<std::size_t>(1024, x.size() - at));
  double per_buffer = ms_since(t) * 1e6 / double(buffers);
  fake_audio::advance(SECONDS);
  return per_buffer;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dump = argc == 3 && std::strcmp(argv[1], "--dump") == 0 ? argv[2] : "";
  fake_audio::install();

  std::printf("recorder: stop_recording of %.0f s of audio to %d Hz (best and median of %d)\n",
              SECONDS, TARGET, REPEATS);
  std::vector<double> callback_ns;
  for (int rate : {48000, 44100}) {
    fake_audio::set_default_rate(rate);
    std::vector<float> x = test_audio(rate, SECONDS);
    if (!dump.empty()) write_floats(dump + "/input_" + std::to_string(rate) + ".f32", x);
    std::vector<double> times;
    std::size_t wav_size = 0;
    for (int r = 0; r < REPEATS; ++r) {
      callback_ns.push_back(record(x));
      auto t = Clock::now();
      auto [wav_bytes, duration] = recorder::stop_recording(TARGET, 0.4);
      times.push_back(ms_since(t));
      wav_size = wav_bytes ? wav_bytes->size() : 0;
    }
    std::sort(times.begin(), times.end());
    std::printf("  %5d Hz: best %7.2f ms, median %7.2f ms, WAV %zu bytes\n", rate, times[0],
                times[times.size() / 2], wav_size);
    std::printf("TIMING %d %.3f %.3f\n", rate, times[0], times[times.size() / 2]);
  }
  std::sort(callback_ns.begin(), callback_ns.end());
  std::printf("  capture callback: %.0f ns per 1024-sample buffer (median of %zu recordings)\n",
              callback_ns[callback_ns.size() / 2], callback_ns.size());

  if (!dump.empty()) {
    // The quality signals: a 1 kHz sine, and a tone the filter must reject
    // (10 kHz, above the new Nyquist frequency; from 8 kHz, 3 kHz, whose
    // image would land at 5 kHz).
    for (int rate : {48000, 44100, 22050, 24000, 8000}) {
      int g = std::gcd(TARGET, rate);
      for (auto [name, freq] :
           {std::pair{"pass", 1000.0}, {"stop", rate == 8000 ? 3000.0 : 10000.0}}) {
        std::vector<float> x(std::size_t(2 * rate));
        for (std::size_t i = 0; i < x.size(); ++i)
          x[i] = float(0.5 * std::sin(2 * std::numbers::pi * freq * double(i) / rate));
        write_floats(dump + "/mine_" + std::to_string(rate) + "_" + name + ".f32",
                     resample::resample_poly(x, TARGET / g, rate / g));
      }
    }
  }
  recorder::set_clock_for_tests(nullptr);
  return 0;
}
