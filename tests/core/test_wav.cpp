/*
 * Checks the WAV writer and reader on bytes held in memory. Samples go in as 16-bit integers or as
 * floats, which are first converted to 16 bits, and come out as a 44-byte header followed by
 * little-endian data. One test compares a small file byte for byte; the others check sizes, the
 * float conversion and the way back through parse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/audio/wav.h"

using namespace sayvel;

namespace {

// Reads a little-endian number; at + 3 must lie within the string. Each char goes through uint8_t
// first, because a signed char of 0x80 would otherwise widen to 0xFFFFFF80 and spoil the upper
// bytes.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

}  // namespace

TEST(Wav, HeaderIsTheCanonicalFortyFourBytes) {
  const std::vector<std::int16_t> samples = {1, -2, 32767, -32768};
  std::string bytes = wav::build(samples, 16000);
  const unsigned char expected[] = {
      'R',  'I',  'F',  'F',  44,   0,    0,    0,   'W', 'A', 'V', 'E',  // 36 + 8
      'f',  'm',  't',  ' ',  16,   0,    0,    0,   1,   0,   1,   0,    // PCM, mono
      0x80, 0x3E, 0,    0,    0x00, 0x7D, 0,    0,                        // 16000, 32000
      2,    0,    16,   0,    'd',  'a',  't',  'a', 8,   0,   0,   0,    // data size 8
      1,    0,    0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x80};                    // little-endian samples
  ASSERT_EQ(bytes.size(), sizeof expected);
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(Wav, SizesFollowTheSampleCount) {
  // Zero samples still give a full header, with 36 and 0 as its sizes. 160001 samples give 320046
  // bytes in all.
  for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(16384), std::size_t(160001)}) {
    std::vector<float> samples(n, 0.1f);
    std::string bytes = wav::build_from_float(samples, 16000);
    EXPECT_EQ(bytes.size(), 44 + 2 * n) << n;
    EXPECT_EQ(u32_at(bytes, 4), 36 + 2 * n) << n;
    EXPECT_EQ(u32_at(bytes, 40), 2 * n) << n;
    EXPECT_EQ(bytes.substr(0, 44), wav::header(16000, n));
  }
}

// The scale is 32767 and the fraction is dropped towards zero: 0.5 gives 16383.5 and so 16383.
// Clamping comes at the 16-bit limits, so -1.0 gives -32767 while -1.5 reaches -32768. NaN becomes
// silence.
TEST(Wav, PcmConversionTruncatesAndSaturates) {
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.5f, 16383},
      {-0.5f, -16383},
      {1.5f, 32767},
      {-1.5f, -32768},
      {0.99999f, 32766},
      {0.0f, 0},
      {-1e-6f, 0},
      {1e30f, 32767},
      {-1e30f, -32768},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (auto& c : cases) EXPECT_EQ(wav::to_pcm16(c.in), c.out) << c.in;

  // The float path of build_from_float is the same rule.
  std::vector<float> in;
  std::vector<std::int16_t> out;
  for (auto& c : cases) in.push_back(c.in), out.push_back(c.out);
  EXPECT_EQ(wav::build_from_float(in, 8000), wav::build(out, 8000));
}

TEST(Wav, ParseReadsBackWhatBuildWroteAndRejectsOtherBytes) {
  const std::vector<std::int16_t> samples = {0, 100, -100, 32767, -32768};
  auto pcm = wav::parse(wav::build(samples, 44100));
  ASSERT_TRUE(pcm);
  EXPECT_EQ(pcm->sample_rate, 44100);
  EXPECT_EQ(pcm->samples, samples);

  std::string good = wav::build(samples, 44100);
  std::string bad_tag = good;
  // Byte 20 is the low byte of the format tag; all sizes stay right, so the tag alone must cause
  // the rejection.
  bad_tag[20] = 3;  // IEEE float
  // The header still promises 10 data bytes, but 9 are left.
  std::string truncated = good.substr(0, good.size() - 1);
  for (const std::string& b : {std::string("RIFF"), bad_tag, truncated})
    EXPECT_FALSE(wav::parse(b));
}
