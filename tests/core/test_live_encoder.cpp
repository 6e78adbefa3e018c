// The upload encoded while recording, through the recorder on the fake
// audio back-end: a codec that notes what its piece-by-piece encoder was
// given, and on which thread, stands in for libFLAC and libopus (their
// files are checked in tests/native/test_encoders.cpp). A file finished on
// the test's own thread was encoded at the end ("END"), one finished on
// another ahead of it ("AHEAD").
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "core/audio/encoder.h"
#include "core/audio/live_encoder.h"
#include "core/audio/recorder.h"
#include "core/audio/wav.h"
#include "fake/fake_audio.h"
#include "support/fake_audio_test.h"

namespace sayvel {
namespace {

using encoder::Format;

struct NotingCodec : encoder::Codec {
  explicit NotingCodec(std::thread::id test) : test_thread(test) {}
  const std::thread::id test_thread;
  std::mutex mutex;
  std::vector<std::int16_t> ahead;  // pushed on another thread
  std::size_t pieces = 0;
  int rate = 0;
  int at_end = 0;  // files encoded at the end

  std::string encode(std::span<const std::int16_t>, int, int) override { return "unused"; }
  struct Stream : encoder::StreamEncoder {
    NotingCodec& codec;
    explicit Stream(NotingCodec& c) : codec(c) {}
    void push(std::span<const std::int16_t> s) override {
      std::lock_guard lock(codec.mutex);
      if (std::this_thread::get_id() == codec.test_thread) return;
      codec.ahead.insert(codec.ahead.end(), s.begin(), s.end());
      ++codec.pieces;
    }
    std::string finish() override {
      std::lock_guard lock(codec.mutex);
      if (std::this_thread::get_id() != codec.test_thread) return "AHEAD";
      ++codec.at_end;
      return "END";
    }
  };
  std::unique_ptr<encoder::StreamEncoder> start(int sample_rate, int) override {
    std::lock_guard lock(mutex);
    if (std::this_thread::get_id() != test_thread) rate = sample_rate;
    return std::make_unique<Stream>(*this);
  }
};

class LiveEncoder : public testing::FakeAudioTest {
 protected:
  void SetUp() override {
    FakeAudioTest::SetUp();
    encoder::set_codec(Format::flac, &codec);
    encoder::set_codec(Format::opus, &codec);
    live_encoder::set_format_source([this] { return format; });
  }
  void TearDown() override {
    FakeAudioTest::TearDown();
    live_encoder::set_format_source(nullptr);
    live_encoder::reset_for_tests();  // no worker outlives the codec
    encoder::set_codec(Format::flac, nullptr);
    encoder::set_codec(Format::opus, nullptr);
  }

  // A recording of `buffers` buffers of a tone at the fake's 48 kHz,
  // stopped: its WAV at 16 kHz.
  std::string record(int buffers) {
    EXPECT_TRUE(recorder::start_recording(16000));
    for (int b = 0; b < buffers; ++b) {
      std::vector<float> samples(1024);
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * float(std::sin(0.05 * double(b * 1024 + int(i))));
      EXPECT_TRUE(fake_audio::deliver(samples));
    }
    fake_audio::advance(0.5);
    auto [wav, duration] = recorder::stop_recording(16000, 0.4);
    EXPECT_TRUE(wav);
    return wav.value_or("");
  }

  std::optional<Format> format = Format::flac;
  NotingCodec codec{std::this_thread::get_id()};
};

TEST_F(LiveEncoder, TheUploadTakesTheEncodingMadeWhileRecordingOfExactlyItsSamples) {
  const std::string wav = record(40);
  const auto upload = encoder::encode(wav, Format::flac);
  EXPECT_EQ(upload.bytes, "AHEAD");
  EXPECT_EQ(upload.filename, "audio.flac");
  std::lock_guard lock(codec.mutex);
  EXPECT_EQ(codec.at_end, 0);
  EXPECT_EQ(codec.rate, 16000);
  EXPECT_EQ(codec.ahead, wav::parse(wav)->samples) << "resampled as it came, as the WAV was";
  EXPECT_GT(codec.pieces, 10u) << "fed buffer by buffer, not at the end";
}

TEST_F(LiveEncoder, AnythingButThatRecordingIsEncodedAtTheEnd) {
  // Another format than the one recorded in, the same recording a second
  // time (the first upload took it), a WAV with other samples, a reset.
  const std::string wav = record(20);
  EXPECT_EQ(encoder::encode(wav, Format::opus).bytes, "END");
  EXPECT_EQ(encoder::encode(wav, Format::flac).bytes, "AHEAD");
  EXPECT_EQ(encoder::encode(wav, Format::flac).bytes, "END");

  std::string other = record(20);
  auto pcm = wav::parse(other);
  pcm->samples[100] ^= 1;
  EXPECT_EQ(encoder::encode(wav::build(pcm->samples, 16000), Format::flac).bytes, "END");

  ASSERT_TRUE(recorder::start_recording(16000));
  ASSERT_TRUE(fake_audio::deliver_buffers(20));
  ASSERT_TRUE(recorder::force_reset());
  EXPECT_EQ(encoder::encode(other, Format::flac).bytes, "AHEAD") << "the last delivered one";
  std::lock_guard lock(codec.mutex);
  EXPECT_EQ(codec.at_end, 3);
}

TEST_F(LiveEncoder, NothingIsEncodedAheadForWavOrWithoutASource) {
  for (const bool with_source : {true, false}) {
    SCOPED_TRACE(with_source ? "upload_format wav" : "no source");
    format = Format::wav;
    if (!with_source) live_encoder::set_format_source(nullptr);
    const std::string wav = record(10);
    {
      std::lock_guard lock(codec.mutex);
      EXPECT_EQ(codec.pieces, 0u);
    }
    EXPECT_EQ(encoder::encode(wav, Format::flac).bytes, "END");
  }
}

}  // namespace
}  // namespace sayvel
