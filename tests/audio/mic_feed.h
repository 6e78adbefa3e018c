// The virtual microphone of the audio suite: the FIFO of the PulseAudio
// pipe source that scripts/lib/pulse.sh starts (SAYVEL_MIC_FIFO, signed
// 16-bit little-endian mono at SAYVEL_MIC_RATE Hz). The source delivers
// only what is written, as it is written, so a feed is paced in real time.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace sayvel::testing {

inline std::string mic_fifo() {
  const char* p = std::getenv("SAYVEL_MIC_FIFO");
  return p ? p : "";
}

inline int mic_rate() {
  const char* r = std::getenv("SAYVEL_MIC_RATE");
  return r ? std::atoi(r) : 48000;
}

// A chirp from 200 Hz to 3 kHz with a slow amplitude swell: no two stretches
// alike, so a cross-correlation has one clear peak.
inline std::vector<float> chirp(int rate, double seconds) {
  std::vector<float> x(std::size_t(rate * seconds));
  const double f0 = 200, f1 = 3000;
  for (std::size_t i = 0; i < x.size(); ++i) {
    double t = double(i) / rate;
    double phase = 2 * std::numbers::pi * (f0 * t + (f1 - f0) * t * t / (2 * seconds));
    double swell = 0.3 + 0.2 * std::sin(2 * std::numbers::pi * 0.7 * t);
    x[i] = float(swell * std::sin(phase));
  }
  return x;
}

// Writes `x` to the microphone in 10 ms pieces against an absolute
// schedule. False when the FIFO cannot be opened or written.
inline bool feed_mic(const std::vector<float>& x, int rate) {
  int fd = ::open(mic_fifo().c_str(), O_WRONLY);
  if (fd < 0) return false;
  const std::size_t piece = std::size_t(rate / 100);
  auto due = std::chrono::steady_clock::now();
  bool ok = true;
  std::vector<std::int16_t> pcm(piece);
  for (std::size_t at = 0; at < x.size() && ok; at += piece) {
    std::size_t n = std::min(piece, x.size() - at);
    for (std::size_t i = 0; i < n; ++i) pcm[i] = std::int16_t(std::lround(x[at + i] * 32767.0f));
    const char* p = reinterpret_cast<const char*>(pcm.data());
    std::size_t left = n * 2;
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w <= 0) {
        ok = false;
        break;
      }
      p += w;
      left -= std::size_t(w);
    }
    due += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(due);
  }
  ::close(fd);
  return ok;
}

}  // namespace sayvel::testing
