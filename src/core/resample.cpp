#include "core/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace sayvel::resample {

namespace {

// Modified Bessel function of the first kind, order 0 (power series; the
// terms fall fast for the arguments a Kaiser window of beta 5 needs).
double bessel_i0(double x) {
  double sum = 1.0, term = 1.0, q = x * x / 4.0;
  for (int k = 1; k < 200; ++k) {
    term *= q / (double(k) * double(k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Eight lanes in two 4-wide vectors: the compiler keeps them in SIMD
// registers without needing licence to reorder a scalar float sum.
typedef float Vec4 __attribute__((vector_size(16)));
constexpr std::size_t LANES = 8;

inline Vec4 load4(const float* p) {
  Vec4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Dot product of `n` samples, n a multiple of LANES.
inline float dot(const float* a, const float* b, std::size_t n) {
  Vec4 s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
  for (std::size_t i = 0; i < n; i += LANES) {
    s0 += load4(a + i) * load4(b + i);
    s1 += load4(a + i + 4) * load4(b + i + 4);
  }
  Vec4 s = s0 + s1;
  return (s[0] + s[1]) + (s[2] + s[3]);
}

}  // namespace

std::size_t output_length(std::size_t n, int up, int down) {
  // Split n so that no product overflows: n = q * down + r.
  const std::uint64_t u = std::uint64_t(up), d = std::uint64_t(down);
  const std::uint64_t q = n / d, r = n % d;
  return std::size_t(q * u + (r * u + d - 1) / d);
}

std::vector<double> design_filter(int up, int down) {
  int g = std::gcd(up, down);
  up /= g;
  down /= g;
  const int max_rate = std::max(up, down);
  const std::ptrdiff_t half = std::ptrdiff_t(HALF_LENGTH_PER_RATE) * max_rate;
  const std::ptrdiff_t taps = 2 * half + 1;
  const double cutoff = 1.0 / max_rate;  // of the upsampled Nyquist frequency
  const double i0_beta = bessel_i0(KAISER_BETA);
  std::vector<double> h(static_cast<std::size_t>(taps));
  double sum = 0.0;
  for (std::ptrdiff_t i = 0; i < taps; ++i) {
    double t = double(i - half);
    double arg = cutoff * t;
    double sinc = arg == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
    double r = double(2 * i) / double(taps - 1) - 1.0;
    double window = bessel_i0(KAISER_BETA * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
    h[std::size_t(i)] = cutoff * sinc * window;
    sum += h[std::size_t(i)];
  }
  for (auto& v : h) v = v / sum * up;
  return h;
}

std::vector<float> resample_poly(std::span<const float> x, int up, int down) {
  if (up <= 0 || down <= 0) throw std::invalid_argument("resampling factors must be positive");
  int g = std::gcd(up, down);
  up /= g;
  down /= g;
  const std::size_t n = x.size();
  const std::size_t n_out = output_length(n, up, down);
  std::vector<float> y(n_out);
  if (n == 0) return y;
  if (up == 1 && down == 1) {
    std::copy(x.begin(), x.end(), y.begin());
    return y;
  }

  const std::vector<double> h = design_filter(up, down);
  const std::size_t taps = h.size();
  const std::size_t half = taps / 2;
  const std::size_t u = std::size_t(up), d = std::size_t(down);
  // Phase p holds h[p], h[p + up], h[p + 2 up], ... reversed, so that an
  // output's phase runs forward over the input; rows are padded with
  // leading zeros to a whole number of lanes.
  const std::size_t per_phase = (taps + u - 1) / u;
  const std::size_t row = (per_phase + LANES - 1) / LANES * LANES;
  std::vector<float> bank(u * row, 0.0f);
  for (std::size_t p = 0; p < u; ++p)
    for (std::size_t m = 0; p + m * u < taps; ++m)
      bank[p * row + row - 1 - m] = float(h[p + m * u]);

  // Output k sits at k * down on the upsampled grid; the filter's centre
  // is there, so input i meets tap k * down + half - i * up.
  const float* in = x.data();
  for (std::size_t k = 0; k < n_out; ++k) {
    const std::size_t t = k * d + half;
    const std::size_t base = t / u;  // newest input sample the filter reaches
    const float* coef = bank.data() + (t % u) * row;
    // The row covers inputs base - row + 1 .. base.
    const std::ptrdiff_t first = std::ptrdiff_t(base) - std::ptrdiff_t(row) + 1;
    if (first >= 0 && base < n) {
      y[k] = dot(coef, in + first, row);
    } else {
      const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(first, 0);
      const std::ptrdiff_t hi =
          std::min<std::ptrdiff_t>(std::ptrdiff_t(base), std::ptrdiff_t(n) - 1);
      double acc = 0.0;
      for (std::ptrdiff_t i = lo; i <= hi; ++i) acc += double(coef[i - first]) * double(in[i]);
      y[k] = float(acc);
    }
  }
  return y;
}

}  // namespace sayvel::resample
