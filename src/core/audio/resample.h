// Rational-factor resampling of mono float audio: upsample by `up`, apply
// a zero-phase low-pass FIR filter at the lower of the two Nyquist
// frequencies, downsample by `down`. The output of n samples has
// ceil(n * up / down) samples and is aligned in time with the input (no
// filter delay); samples beyond the ends count as zeros.
//
// Written here rather than taken from a library: Debian has no C++
// polyphase resampler with this alignment and length rule (libsoxr and
// libsamplerate add their own delay handling and streaming state). The
// filter is the usual reference design, a Kaiser-windowed sinc (beta 5,
// half-length 10 * max(up, down) taps of the upsampled rate), evaluated in
// polyphase form: each output sample is one dot product of the input with
// the filter phase that meets its non-zero samples, so the zero-stuffed
// signal is never built.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace sayvel::resample {

constexpr double KAISER_BETA = 5.0;
constexpr int HALF_LENGTH_PER_RATE = 10;

// ceil(n * up / down), without overflow for any recording length.
std::size_t output_length(std::size_t n, int up, int down);

// The low-pass filter at the upsampled rate for the reduced ratio
// up/down: 2 * HALF_LENGTH_PER_RATE * max(up, down) + 1 taps, unit gain at
// DC times `up`.
std::vector<double> design_filter(int up, int down);

// Resamples `x` by up/down (both positive; reduced by their gcd first).
// Throws std::invalid_argument for a non-positive factor.
std::vector<float> resample_poly(std::span<const float> x, int up, int down);

// The same resampling of a recording that arrives in pieces: each push
// gives the output samples that the samples so far determine, finish() the
// rest. All the pieces' outputs together are exactly resample_poly() of all
// the input at once, sample for sample. Keeps only the input the filter
// still reaches. One thread at a time.
class Stream {
 public:
  // Throws std::invalid_argument for a non-positive factor.
  Stream(int up, int down);
  ~Stream();
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;

  // Appends to `out`. Throws std::logic_error after finish().
  void push(std::span<const float> x, std::vector<float>& out);
  // The end of the input: appends the outputs that remain.
  void finish(std::vector<float>& out);

 private:
  static constexpr std::size_t KEEP_SLACK = 1 << 16;
  struct Filter;
  void make(std::size_t k_end, std::vector<float>& out);

  std::size_t up_ = 1, down_ = 1;
  std::shared_ptr<const Filter> filter_;  // none for 1/1
  std::vector<float> held_;               // input from origin_ on
  std::size_t origin_ = 0, seen_ = 0, made_ = 0;
  bool finished_ = false;
};

}  // namespace sayvel::resample
