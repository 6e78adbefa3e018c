// The level measure that tells a silent recording from one with sound in
// it: the loudest window's mean-removed RMS in dBFS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/audio/level.h"
#include "core/audio/wav.h"

namespace sayvel {
namespace {

constexpr int RATE = 16000;
constexpr double PI = 3.14159265358979323846;

std::vector<std::int16_t> sine(double peak_dbfs, std::size_t count, double hz = 440.0) {
  std::vector<std::int16_t> out(count);
  const double amplitude = 32768.0 * std::pow(10.0, peak_dbfs / 20.0);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * PI * hz * i / RATE)));
  return out;
}

TEST(Level, MeasuresTheLoudestWindowInDecibelsOfFullScale) {
  std::vector<std::int16_t> square(RATE);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? 32767 : -32767;
  // 80 ms of a -40 dBFS tone in two seconds of silence: the loudest
  // window is all tone, whatever its place against the window grid.
  std::vector<std::int16_t> burst(2 * RATE, 0);
  const auto tone = sine(-40, RATE * 8 / 100);
  std::copy(tone.begin(), tone.end(), burst.begin() + 12345);
  // A constant offset is no sound.
  std::vector<std::int16_t> offset(RATE, 1200);
  for (std::size_t i = 0; i < offset.size(); ++i) offset[i] += static_cast<std::int16_t>(i % 2);

  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
    double dbfs;
  };
  const std::vector<Case> cases = {
      {"full-scale square", square, 0.0},
      {"-20 dBFS sine", sine(-20, RATE), -23.01},
      {"burst in silence", burst, -43.01},
      {"offset with one-step hiss", offset, -96.33},
      {"shorter than a window", sine(-30, 100, 800.0), -33.01},
      {"digital silence", std::vector<std::int16_t>(RATE, 0), level::SILENT_DBFS},
      {"nothing", {}, level::SILENT_DBFS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(level::loudest_window_dbfs(c.samples, RATE), c.dbfs, 0.1);
  }
}

// A tail shorter than one window is measured with the window before it,
// never on its own (a few loud samples at the end would count as a whole
// window's worth otherwise).
TEST(Level, AShortTailJoinsTheWindowBeforeIt) {
  const auto tail = sine(-10, 10, 4000.0);
  std::vector<std::int16_t> samples(RATE, 0);  // 20 whole windows
  samples.insert(samples.end(), tail.begin(), tail.end());
  // 10 samples in a window of 810: about 19 dB below the tone's own level.
  EXPECT_NEAR(level::loudest_window_dbfs(samples, RATE),
              level::loudest_window_dbfs(tail, RATE) + 10 * std::log10(10.0 / 810), 1.0);
  EXPECT_NEAR(level::loudest_window_dbfs(tail, RATE), -13.0, 1.0);
}

// Hum and rumble below the high-pass count for little; the same level
// of speech-band sound counts in full.
TEST(Level, LowHumCountsForLittle) {
  EXPECT_LT(level::loudest_window_dbfs(sine(-40, RATE, 50.0), RATE), -50.0);
  EXPECT_NEAR(level::loudest_window_dbfs(sine(-40, RATE, 1000.0), RATE), -43.0, 0.1);
}

TEST(Level, SilenceIsDecidedOnTheWavBufferAgainstTheFloor) {
  EXPECT_TRUE(level::is_silent(wav::build(std::vector<std::int16_t>(RATE, 0), RATE)));
  EXPECT_TRUE(level::is_silent(wav::build(sine(-56, RATE), RATE)));
  EXPECT_FALSE(level::is_silent(wav::build(sine(-50, RATE), RATE)));
  EXPECT_TRUE(level::is_silent(wav::build(sine(-45, RATE), RATE), -40.0));
  // What cannot be read is sent as before.
  EXPECT_FALSE(level::is_silent("not a wav file"));
  EXPECT_FALSE(level::is_silent(""));
}

}  // namespace
}  // namespace sayvel
