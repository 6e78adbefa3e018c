#include "core/audio/resample.h"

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

// Eight lanes in one vector; the compiler keeps them in SIMD registers
// (two 4-wide ones where 8-wide instructions are not available) without
// needing licence to reorder a scalar float sum. Lane l sums the products
// of the samples l, l + 8, l + 16, ...; the lanes are then added in a
// fixed order, so every instruction set gives the same result.
typedef float Vec8 __attribute__((vector_size(32)));
constexpr std::size_t LANES = 8;

// Dot products of `n` samples, n a multiple of LANES: GROUP of them side
// by side. One output's sum is a short chain of dependent additions; four
// independent chains keep the adder busy instead of waiting on each.
constexpr std::size_t GROUP = 4;

template <std::size_t COUNT>
[[gnu::always_inline]] inline void dots(const float* const* a, const float* const* b, std::size_t n,
                                        float* out) {
  Vec8 s[COUNT] = {};
  for (std::size_t i = 0; i < n; i += LANES)
    for (std::size_t j = 0; j < COUNT; ++j) {
      Vec8 x, y;
      std::memcpy(&x, a[j] + i, sizeof x);
      std::memcpy(&y, b[j] + i, sizeof y);
      s[j] += x * y;
    }
  for (std::size_t j = 0; j < COUNT; ++j) {
    float t0 = s[j][0] + s[j][4], t1 = s[j][1] + s[j][5];
    float t2 = s[j][2] + s[j][6], t3 = s[j][3] + s[j][7];
    out[j] = (t0 + t1) + (t2 + t3);
  }
}

// What the output loop needs to know. Indices are absolute (from the start
// of the recording): `in` holds the samples from `origin` on, `n` are known
// so far, and outputs `k0` up to `k_end` are made into `out`. The samples
// beyond `n` count as zeros, so an output is made as soon as the samples
// its filter reaches are in: the same one whether the rest came yet or not.
struct Plan {
  const float* in;
  std::size_t origin, n;
  float* out;
  std::size_t k0, k_end;
  const float* bank;  // one row of `row` taps per phase
  std::size_t row, up, down, half;
};

// Output k sits at t = k * down + half on the upsampled grid; the filter's
// centre is there, so input i meets tap t - i * up. The newest input the
// filter reaches is t / up, through the phase t % up; both are stepped
// along instead of divided afresh for every output.
[[gnu::always_inline]] inline void convolve(const Plan& p) {
  const std::size_t u = p.up, row = p.row, n = p.n;
  const std::size_t step_base = p.down / u, step_phase = p.down % u;
  auto step = [&](std::size_t& base, std::size_t& phase) {
    base += step_base;
    phase += step_phase;
    if (phase >= u) {
      phase -= u;
      ++base;
    }
  };
  const float* in = p.in - p.origin;  // indexed absolutely; only [origin, n) is read
  float* out = p.out - p.k0;
  const std::size_t t0 = p.k0 * p.down + p.half;
  std::size_t base = t0 / u, phase = t0 % u;
  for (std::size_t k = p.k0; k < p.k_end;) {
    // The row covers inputs base - row + 1 .. base.
    const std::ptrdiff_t first = std::ptrdiff_t(base) - std::ptrdiff_t(row) + 1;
    if (first >= 0 && k + GROUP <= p.k_end) {
      const float* coefs[GROUP];
      const float* inputs[GROUP];
      std::size_t b = base, ph = phase;
      bool inside = true;
      for (std::size_t j = 0; j < GROUP && inside; ++j) {
        inside = b < n;
        coefs[j] = p.bank + ph * row;
        inputs[j] = inside ? in + (b + 1 - row) : p.in;
        step(b, ph);
      }
      if (inside) {
        dots<GROUP>(coefs, inputs, row, out + k);
        k += GROUP;
        base = b;
        phase = ph;
        continue;
      }
    }
    const float* coef = p.bank + phase * row;
    if (first >= 0 && base < n) {
      const float* input = in + first;
      dots<1>(&coef, &input, row, out + k);
    } else {
      // Near the ends, where the samples beyond them count as zeros.
      const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(first, 0);
      const std::ptrdiff_t hi =
          std::min<std::ptrdiff_t>(std::ptrdiff_t(base), std::ptrdiff_t(n) - 1);
      double acc = 0.0;
      for (std::ptrdiff_t i = lo; i <= hi; ++i) acc += double(coef[i - first]) * double(in[i]);
      out[k] = float(acc);
    }
    step(base, phase);
    ++k;
  }
}

void convolve_default(const Plan& p) {
  convolve(p);
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop with 8-wide instructions (no fused multiply-add, so the
// sums are rounded exactly as in the default build), for processors that
// have them.
[[gnu::target("avx")]] void convolve_avx(const Plan& p) {
  convolve(p);
}
#endif

void run(const Plan& p) {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx")) return convolve_avx(p);
#endif
  convolve_default(p);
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

namespace detail {

// The filter in polyphase form: phase p holds h[p], h[p + up], h[p + 2 up],
// ... reversed, so that an output's phase runs forward over the input;
// rows are padded with leading zeros to a whole number of lanes.
struct Bank {
  std::vector<float> taps;
  std::size_t row = 0, half = 0;
};

Bank make_bank(int up, int down) {
  const std::vector<double> h = design_filter(up, down);
  const std::size_t taps = h.size();
  const std::size_t u = std::size_t(up);
  const std::size_t per_phase = (taps + u - 1) / u;
  Bank bank;
  bank.half = taps / 2;
  bank.row = (per_phase + LANES - 1) / LANES * LANES;
  bank.taps.assign(u * bank.row, 0.0f);
  for (std::size_t p = 0; p < u; ++p)
    for (std::size_t m = 0; p + m * u < taps; ++m)
      bank.taps[p * bank.row + bank.row - 1 - m] = float(h[p + m * u]);
  return bank;
}

}  // namespace detail

using detail::Bank;
using detail::make_bank;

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
  const Bank bank = make_bank(up, down);
  run(Plan{x.data(), 0, n, y.data(), 0, n_out, bank.taps.data(), bank.row, std::size_t(up),
           std::size_t(down), bank.half});
  return y;
}

struct Stream::Filter {
  Bank bank;
};

Stream::Stream(int up, int down) {
  if (up <= 0 || down <= 0) throw std::invalid_argument("resampling factors must be positive");
  const int g = std::gcd(up, down);
  up_ = std::size_t(up / g);
  down_ = std::size_t(down / g);
  if (up_ != 1 || down_ != 1)
    filter_ = std::make_shared<Filter>(Filter{make_bank(up / g, down / g)});
}

Stream::~Stream() = default;
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;

void Stream::make(std::size_t k_end, std::vector<float>& out) {
  if (k_end <= made_) return;
  const Bank& bank = filter_->bank;
  const std::size_t at = out.size();
  out.resize(at + (k_end - made_));
  run(Plan{held_.data(), origin_, seen_, out.data() + at, made_, k_end, bank.taps.data(), bank.row,
           up_, down_, bank.half});
  made_ = k_end;
  // What the next output reaches back to stays; older samples go, a
  // block of them at a time rather than at every push.
  const std::size_t t = made_ * down_ + bank.half;
  const std::size_t newest = t / up_;
  const std::size_t keep = newest + 1 > bank.row ? newest + 1 - bank.row : 0;
  if (keep > origin_ + KEEP_SLACK && keep <= seen_) {
    held_.erase(held_.begin(), held_.begin() + std::ptrdiff_t(keep - origin_));
    origin_ = keep;
  }
}

void Stream::push(std::span<const float> x, std::vector<float>& out) {
  if (finished_) throw std::logic_error("resample::Stream pushed after its end");
  if (!filter_) {
    out.insert(out.end(), x.begin(), x.end());
    seen_ += x.size();
    return;
  }
  held_.insert(held_.end(), x.begin(), x.end());
  seen_ += x.size();
  // Every output whose filter reaches no sample beyond those seen:
  // k * down + half < seen * up.
  const std::size_t reach = seen_ * up_;
  const std::size_t half = filter_->bank.half;
  if (reach <= half) return;
  make((reach - 1 - half) / down_ + 1, out);
}

void Stream::finish(std::vector<float>& out) {
  if (finished_) return;
  finished_ = true;
  if (filter_ && seen_ > 0) make(output_length(seen_, int(up_), int(down_)), out);
}

}  // namespace sayvel::resample
