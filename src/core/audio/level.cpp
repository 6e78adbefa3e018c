#include "core/audio/level.h"

#include <algorithm>
#include <cmath>

#include "core/audio/wav.h"

namespace sayvel::level {

namespace {

constexpr double PI = 3.14159265358979323846;

// A second-order Butterworth high-pass (the usual biquad), in full-scale
// units. Its state starts as if the first sample had always been there, so
// a DC offset gives no step at the start.
class HighPass {
 public:
  HighPass(double cutoff_hz, int sample_rate, double first) {
    const double w0 = 2 * PI * cutoff_hz / sample_rate;
    const double alpha = std::sin(w0) / std::sqrt(2.0);
    const double cosine = std::cos(w0), a0 = 1 + alpha;
    b0_ = (1 + cosine) / 2 / a0;
    b1_ = -(1 + cosine) / a0;
    a1_ = -2 * cosine / a0;
    a2_ = (1 - alpha) / a0;
    x1_ = x2_ = first;
  }
  double operator()(double x) {
    const double y = b0_ * x + b1_ * x1_ + b0_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double b0_, b1_, a1_, a2_;
  double x1_, x2_, y1_ = 0, y2_ = 0;
};

}  // namespace

double loudest_window_dbfs(std::span<const std::int16_t> samples, int sample_rate) {
  if (samples.empty() || sample_rate <= 0) return SILENT_DBFS;
  const std::size_t size =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(sample_rate * WINDOW_SECONDS)));
  // Only a rate that can carry the cut-off is filtered.
  const bool filter = HIGH_PASS_HZ < sample_rate / 4.0;
  HighPass high_pass(filter ? HIGH_PASS_HZ : 1.0, sample_rate, samples[0] / 32768.0);

  double loudest = 0.0;
  // Whole windows; a tail shorter than one joins the window before it, and
  // a recording shorter than one window is one window.
  for (std::size_t start = 0; start < samples.size();) {
    std::size_t length = std::min(size, samples.size() - start);
    if (samples.size() - start - length < size) length = samples.size() - start;
    double sum = 0.0, squares = 0.0;
    for (std::size_t i = start; i < start + length; ++i) {
      const double raw = samples[i] / 32768.0;
      const double x = filter ? high_pass(raw) : raw;
      sum += x;
      squares += x * x;
    }
    const double n = static_cast<double>(length), mean = sum / n;
    loudest = std::max(loudest, squares / n - mean * mean);
    start += length;
  }
  if (loudest <= 0.0) return SILENT_DBFS;
  return std::max(SILENT_DBFS, 10.0 * std::log10(loudest));
}

bool is_silent(std::string_view wav_bytes, double floor_dbfs) {
  const auto pcm = wav::parse(wav_bytes);
  if (!pcm) return false;
  return loudest_window_dbfs(pcm->samples, pcm->sample_rate) <= floor_dbfs;
}

}  // namespace sayvel::level
