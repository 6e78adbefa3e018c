#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "core/audio/resample.h"

using namespace sayvel;

namespace {

struct Ratio {
  int native;
  int up, down;  // for a 16000 Hz target
};
const Ratio RATIOS[] = {
    {48000, 1, 3}, {44100, 160, 441}, {22050, 320, 441}, {24000, 2, 3}, {8000, 2, 1}};

std::vector<float> sine(double freq, int rate, std::size_t n, double amp = 0.5) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = float(amp * std::sin(2 * std::numbers::pi * freq * double(i) / rate));
  return x;
}

// Amplitude of the `freq` component of y[a, b) (a lock-in measurement).
double amplitude_at(const std::vector<float>& y, double freq, double rate, std::size_t a,
                    std::size_t b) {
  double c = 0, s = 0;
  for (std::size_t k = a; k < b; ++k) {
    double w = 2 * std::numbers::pi * freq * double(k) / rate;
    c += y[k] * std::cos(w);
    s += y[k] * std::sin(w);
  }
  return 2 * std::hypot(c, s) / double(b - a);
}

// The textbook definition: zero-stuff by `up`, convolve with the centred
// filter, keep every `down`-th sample. Slow, in double, for comparison.
std::vector<double> direct(const std::vector<float>& x, int up, int down) {
  std::vector<double> h = resample::design_filter(up, down);
  const long half = long(h.size() / 2);
  std::vector<double> y(resample::output_length(x.size(), up, down));
  for (std::size_t k = 0; k < y.size(); ++k)
    for (std::size_t i = 0; i < x.size(); ++i) {
      long j = long(k) * down + half - long(i) * up;
      if (j >= 0 && j < long(h.size())) y[k] += x[i] * h[std::size_t(j)];
    }
  return y;
}

}  // namespace

TEST(Resample, OutputLengthIsRoundedUp) {
  EXPECT_EQ(resample::resample_poly(std::vector<float>(49152), 1, 3).size(), 16384u);
  const struct {
    std::size_t n;
    int up, down;
    std::size_t out;
  } cases[] = {
      {44100, 160, 441, 16000},
      {1000, 160, 441, 363},  // 362.8...
      {1, 160, 441, 1},
      {0, 1, 3, 0},
      {1024, 2, 1, 2048},
      {1025, 2, 3, 684},                 // 683.3...
      {48000 * 600, 1, 3, 16000 * 600},  // ten minutes at 48 kHz
      {44100 * 600 + 1, 160, 441, 16000 * 600 + 1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(resample::output_length(c.n, c.up, c.down), c.out)
        << c.n << " " << c.up << "/" << c.down;
    if (c.n < 100000) {
      EXPECT_EQ(resample::resample_poly(std::vector<float>(c.n), c.up, c.down).size(), c.out);
    }
  }
}

TEST(Resample, PolyphaseMatchesZeroStuffedConvolution) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> x(700);
  for (auto& v : x) v = dist(gen);
  for (auto [up, down] : {std::pair{1, 3}, {160, 441}, {2, 3}, {2, 1}, {320, 441}, {3, 2}}) {
    std::vector<float> y = resample::resample_poly(x, up, down);
    std::vector<double> ref = direct(x, up, down);
    ASSERT_EQ(y.size(), ref.size());
    double worst = 0;
    for (std::size_t k = 0; k < y.size(); ++k) worst = std::max(worst, std::abs(y[k] - ref[k]));
    EXPECT_LT(worst, 1e-5) << up << "/" << down;  // float arithmetic, edges included
  }
  // The factors are reduced first: 2/6 is 1/3.
  EXPECT_EQ(resample::resample_poly(x, 2, 6), resample::resample_poly(x, 1, 3));
}

TEST(Resample, OutputIsAlignedWithTheInput) {
  for (const Ratio& r : RATIOS) {
    // An impulse at 0.25 s must come out at 0.25 s.
    std::vector<float> x(std::size_t(r.native), 0.0f);
    x[std::size_t(r.native / 4)] = 1.0f;
    std::vector<float> y = resample::resample_poly(x, r.up, r.down);
    auto peak = std::max_element(y.begin(), y.end()) - y.begin();
    EXPECT_EQ(peak, 4000) << r.native;
    // A constant keeps its level (unit gain at DC) away from the ends.
    std::vector<float> c =
        resample::resample_poly(std::vector<float>(std::size_t(r.native), 0.5f), r.up, r.down);
    EXPECT_NEAR(c[8000], 0.5, 1e-3) << r.native;
  }
}

// At least the quality of the common reference design (Kaiser beta 5,
// half-length 10 * max(up, down)), which measures -59.1..-63.1 dB of
// passband error and 57.3 dB of rejection on these signals.
TEST(Resample, PassbandErrorAndRejectionMeetTheReference) {
  for (const Ratio& r : RATIOS) {
    const std::size_t n = std::size_t(2 * r.native);
    const std::size_t a = 1600, b = 32000 - 1600;  // 0.1 s clear of each end

    std::vector<float> y = resample::resample_poly(sine(1000, r.native, n), r.up, r.down);
    ASSERT_EQ(y.size(), 32000u);
    double err = 0, power = 0;
    for (std::size_t k = a; k < b; ++k) {
      double want = 0.5 * std::sin(2 * std::numbers::pi * 1000 * double(k) / 16000);
      err += (y[k] - want) * (y[k] - want);
      power += want * want;
    }
    double passband_db = 10 * std::log10(err / power);
    EXPECT_LT(passband_db, -59.0) << r.native;

    // Downsampling: 10 kHz is above the new Nyquist frequency and would
    // alias to 6 kHz. Upsampling from 8 kHz: 3 kHz would leave an image at 5 kHz.
    double tone = r.native == 8000 ? 3000 : 10000, alias = r.native == 8000 ? 5000 : 6000;
    std::vector<float> z = resample::resample_poly(sine(tone, r.native, n), r.up, r.down);
    double rejection_db = -20 * std::log10(amplitude_at(z, alias, 16000, a, b) / 0.5);
    EXPECT_GT(rejection_db, 57.0) << r.native;
  }
}

TEST(Resample, RejectsNonPositiveFactors) {
  std::vector<float> x(10);
  EXPECT_THROW(resample::resample_poly(x, 0, 3), std::invalid_argument);
  EXPECT_THROW(resample::resample_poly(x, 1, -3), std::invalid_argument);
}

// A recording resampled as its buffers arrive gives exactly the samples
// of resampling it whole at the end: pieces of one sample, of the
// recorder's 1024, of uneven sizes, and a recording shorter than the
// filter, at every native rate and 1/1.
TEST(Resample, StreamInPiecesEqualsTheWholeSampleForSample) {
  std::mt19937 random(7);
  std::vector<Ratio> ratios(std::begin(RATIOS), std::end(RATIOS));
  ratios.push_back({16000, 1, 1});
  for (const Ratio& r : ratios) {
    for (const std::size_t n : {std::size_t(5), std::size_t(2000), std::size_t(30000)}) {
      std::vector<float> x = sine(440, r.native, n);
      std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
      for (float& v : x) v += noise(random);
      const std::vector<float> whole = resample::resample_poly(x, r.up, r.down);
      for (const int piece : {1, 1024, 0}) {
        SCOPED_TRACE(std::to_string(r.native) + " Hz, " + std::to_string(n) + " samples, pieces " +
                     (piece ? std::to_string(piece) : "uneven"));
        resample::Stream stream(r.up, r.down);
        std::vector<float> out;
        std::uniform_int_distribution<std::size_t> size(0, 3000);
        for (std::size_t at = 0; at < n;) {
          const std::size_t k = std::min(n - at, piece ? std::size_t(piece) : size(random));
          stream.push(std::span<const float>(x).subspan(at, k), out);
          at += k;
        }
        stream.finish(out);
        ASSERT_EQ(out.size(), whole.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin()))
            << "first difference at "
            << std::mismatch(out.begin(), out.end(), whole.begin()).first - out.begin();
      }
    }
  }
}
