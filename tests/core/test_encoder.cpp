// The upload encoder's own decisions, with a codec that records what it
// was given: the names and types of each format, the samples and rates the
// codec receives, and the failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/audio/encoder.h"
#include "core/audio/resample.h"
#include "core/audio/wav.h"

namespace sayvel {
namespace {

using encoder::Format;

// Stands in for a real codec: each call overwrites the fields, so a test reads them straight after
// the encode it checks. The samples are copied because a span only borrows the caller's buffer.
struct RecordingCodec : encoder::Codec {
  std::vector<std::int16_t> samples;
  int rate = 0;
  int source_rate = 0;
  std::string encode(std::span<const std::int16_t> s, int r, int source) override {
    samples.assign(s.begin(), s.end());
    rate = r;
    source_rate = source;
    return "ENCODED";
  }
};

// The registry is handed the addresses of these two members, so the destructor puts nullptr back
// before they die. Without that, a later test would reach a dead codec, and flac would not start
// out unavailable.
struct Codecs {
  RecordingCodec flac, opus;
  Codecs() {
    encoder::set_codec(Format::flac, &flac);
    encoder::set_codec(Format::opus, &opus);
  }
  ~Codecs() {
    encoder::set_codec(Format::flac, nullptr);
    encoder::set_codec(Format::opus, nullptr);
  }
};

// A ramp that wraps below 20000 and so fits 16 bits: sample 540 is 19980, sample 541 is 20017 %
// 20000 = 17.
std::string wav_of(std::size_t n, int rate) {
  std::vector<std::int16_t> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<std::int16_t>(i * 37 % 20000);
  return wav::build(samples, rate);
}

TEST(Encoder, EachFormatHasItsFileNameAndTypeAndFlacGetsTheSamplesAsRecorded) {
  Codecs codecs;
  const std::string wav = wav_of(1600, 16000);
  const auto as_wav = encoder::encode(wav, Format::wav);
  EXPECT_EQ(as_wav.bytes, wav);
  EXPECT_EQ(as_wav.filename, "audio.wav");
  EXPECT_EQ(as_wav.content_type, "audio/wav");

  const auto as_flac = encoder::encode(wav, Format::flac);
  EXPECT_EQ(as_flac.bytes, "ENCODED");
  EXPECT_EQ(as_flac.filename, "audio.flac");
  EXPECT_EQ(as_flac.content_type, "audio/flac");
  EXPECT_EQ(codecs.flac.samples, wav::parse(wav)->samples);
  EXPECT_EQ(codecs.flac.rate, 16000);

  const auto as_opus = encoder::encode(wav, Format::opus);
  EXPECT_EQ(as_opus.filename, "audio.opus");
  EXPECT_EQ(as_opus.content_type, "audio/ogg");

  // Case is ignored, but a trailing space is not trimmed.
  for (const char* name : {"wav", "FLAC", "Opus"}) EXPECT_TRUE(encoder::parse_format(name));
  for (const char* name : {"", "mp3", "flac "}) EXPECT_FALSE(encoder::parse_format(name));
}

TEST(Encoder, OpusIsGivenTheNearestRateItTakesAboveTheRecordingsOwn) {
  Codecs codecs;
  struct Case {
    int rate;
    int opus;
  };
  // 11025 goes up to 12000, while 96000 has no higher rate to go to and comes down to 48000.
  for (const Case c : {Case{8000, 8000}, Case{11025, 12000}, Case{16000, 16000}, Case{22050, 24000},
                       Case{44100, 48000}, Case{96000, 48000}}) {
    SCOPED_TRACE(c.rate);
    const std::size_t n = static_cast<std::size_t>(c.rate) / 10;
    encoder::encode(wav_of(n, c.rate), Format::opus);
    EXPECT_EQ(codecs.opus.rate, c.opus);
    // The codec still learns the recording's own rate after resampling.
    EXPECT_EQ(codecs.opus.source_rate, c.rate);
    if (c.rate == c.opus)
      EXPECT_EQ(codecs.opus.samples, wav::parse(wav_of(n, c.rate))->samples);
    else
      EXPECT_EQ(codecs.opus.samples.size(), resample::output_length(n, c.opus, c.rate));
  }
}

TEST(Encoder, AFormatWithoutItsCodecOrABufferThatIsNoWavCannotBeEncoded) {
  // These checks must precede Codecs, while no codec is registered; wav needs none.
  EXPECT_FALSE(encoder::available(Format::flac));
  EXPECT_TRUE(encoder::available(Format::wav));
  EXPECT_THROW(encoder::encode(wav_of(100, 16000), Format::flac), encoder::EncodeError);
  Codecs codecs;
  // With a codec now registered, only the unparsable buffer can cause this throw.
  EXPECT_THROW(encoder::encode("RIFF, but not really", Format::flac), encoder::EncodeError);
  EXPECT_NO_THROW(encoder::encode(wav_of(100, 16000), Format::flac));
}

}  // namespace
}  // namespace sayvel
