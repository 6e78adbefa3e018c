// The real codecs of the upload: libFLAC's file decodes to the recorded
// samples exactly; the Ogg Opus file is a well-formed stream that decodes
// to the same length and the same sound, at a fraction of the size.
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/encoder.h"
#include "core/audio/live_encoder.h"
#include "core/audio/resample.h"
#include "core/audio/wav.h"
#include "io/encoders.h"

namespace sayvel {
namespace {

using encoder::Format;

// Makes a speech-like signal, wraps it as a WAV, has the encoder under test compress it, and takes
// the result apart with the codec libraries' own readers. FLAC is lossless, so its samples are
// compared one for one; Opus is lossy, so its test checks container, header and length, then how
// well the two signals correlate. Both tests call encoder::use_codec_libraries() before encode().
// Stream errors met by the two readers are recorded as non-fatal failures, so the test still goes
// on to its own comparisons.
constexpr double PI = 3.14159265358979323846;

// Something like speech: a few harmonics under a syllable-rate envelope,
// a little noise, and the extremes of the 16-bit range at the end.
std::vector<std::int16_t> speechlike(std::size_t n, int rate) {
  std::vector<std::int16_t> out(n);
  // A fixed seed and wrapping 32-bit arithmetic give the same noise on every run; the top eight
  // bits less 128 lie in -128..127.
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    const double envelope = 0.5 + 0.5 * std::sin(2 * PI * 4 * t);
    double x = 0;
    for (int h = 1; h <= 5; ++h) x += std::sin(2 * PI * 140 * h * t) / h;
    noise = noise * 1664525u + 1013904223u;
    // The harmonics sum to at most 1 + 1/2 + 1/3 + 1/4 + 1/5, about 2.28, so the peak stays below
    // 13,900 with the noise and the cast to 16 bits cannot overflow.
    x = envelope * x * 6000 + double(int(noise >> 24) - 128);
    out[i] = static_cast<std::int16_t>(x);
  }
  // Needs n of at least 2, since n - 2 is unsigned and would wrap.
  out[n - 2] = 32767;
  out[n - 1] = -32768;
  return out;
}

// The decoder's callbacks are C function pointers and cannot capture, so they share this state
// through the user pointer. The bytes are borrowed and must outlive the decoding.
struct FlacRead {
  const std::string* bytes = nullptr;
  std::size_t at = 0;
  unsigned rate = 0;
  std::vector<std::int16_t> samples;
};

std::vector<std::int16_t> decode_flac(const std::string& bytes, unsigned& rate) {
  FlacRead r;
  r.bytes = &bytes;
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  // Has to be set before the stream is initialised; finish() then compares the decoded samples
  // with the checksum stored in the file.
  FLAC__stream_decoder_set_md5_checking(d, true);
  auto read = [](const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* size, void* user) {
    auto& r = *static_cast<FlacRead*>(user);
    *size = std::min(*size, r.bytes->size() - r.at);
    std::memcpy(buffer, r.bytes->data() + r.at, *size);
    r.at += *size;
    // Once at reaches the end, *size is 0, and this status is what stops the decoding loop.
    return *size ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                 : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  };
  auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                  const FLAC__int32* const channels[], void* user) {
    auto& r = *static_cast<FlacRead*>(user);
    // Takes channel 0 alone, as the recordings are mono.
    for (unsigned i = 0; i < frame->header.blocksize; ++i)
      r.samples.push_back(static_cast<std::int16_t>(channels[0][i]));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  auto metadata = [](const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* user) {
    if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
      static_cast<FlacRead*>(user)->rate = m->data.stream_info.sample_rate;
  };
  auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus s, void*) {
    ADD_FAILURE() << FLAC__StreamDecoderErrorStatusString[s];
  };
  // The four null callbacks are seek, tell, length and end-of-file, which reading from front to
  // back can do without.
  EXPECT_EQ(FLAC__stream_decoder_init_stream(d, read, nullptr, nullptr, nullptr, nullptr, write,
                                             metadata, error, &r),
            FLAC__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(d));
  EXPECT_TRUE(FLAC__stream_decoder_finish(d)) << "the samples' MD5 does not match";
  FLAC__stream_decoder_delete(d);
  rate = r.rate;
  return r.samples;
}

TEST(Encoders, FlacDecodesToTheRecordedSamplesExactly) {
  encoder::use_codec_libraries();
  for (const int rate : {16000, 44100}) {
    SCOPED_TRACE(rate);
    // Three seconds and 77 samples, 48077 at 16 kHz: an odd count, so the recording does not end
    // on a round block boundary.
    const auto samples = speechlike(std::size_t(rate) * 3 + 77, rate);
    const std::string wav = wav::build(samples, rate);
    const auto upload = encoder::encode(wav, Format::flac);
    ASSERT_EQ(upload.bytes.substr(0, 4), "fLaC");
    unsigned decoded_rate = 0;
    EXPECT_EQ(decode_flac(upload.bytes, decoded_rate), samples);
    EXPECT_EQ(decoded_rate, unsigned(rate));
    EXPECT_LT(upload.bytes.size(), wav.size());
  }
}

// The packets of an Ogg stream, with the last page's granule position.
struct OggPackets {
  std::vector<std::string> packets;
  ogg_int64_t last_granule = -1;
  bool ended = false;
};

OggPackets read_ogg(const std::string& bytes) {
  OggPackets out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, long(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, long(bytes.size()));
  ogg_stream_state stream;
  bool started = false;
  ogg_page page;
  // The whole file is already in the sync buffer, so 0 means no complete page is left; -1, for
  // bytes that are not a page, ends the loop too.
  while (ogg_sync_pageout(&sync, &page) == 1) {
    // The stream takes its serial number from the first page, and pagein refuses a page that
    // carries another.
    if (!started) ogg_stream_init(&stream, ogg_page_serialno(&page));
    started = true;
    EXPECT_EQ(ogg_stream_pagein(&stream, &page), 0);
    // Overwritten for each page, so after the loop both values are the last page's.
    out.last_granule = ogg_page_granulepos(&page);
    out.ended = ogg_page_eos(&page);
    ogg_packet p;
    // A packet may span pages and comes out once complete. Its memory belongs to the stream, hence
    // the copy.
    while (ogg_stream_packetout(&stream, &p) == 1)
      out.packets.emplace_back(reinterpret_cast<const char*>(p.packet), std::size_t(p.bytes));
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return out;
}

// The correlation of the decoded Opus stream with `samples` (1: the same
// signal), after the pre-skip; 0 when it does not decode to their length.
double opus_correlation(const OggPackets& ogg, const std::vector<std::int16_t>& samples, int rate) {
  if (ogg.packets.size() < 3) return 0;
  const std::string& head = ogg.packets[0];
  const unsigned pre_skip = std::uint8_t(head[10]) | std::uint8_t(head[11]) << 8;
  int error = 0;
  OpusDecoder* d = opus_decoder_create(rate, 1, &error);
  if (error != OPUS_OK) return 0;
  std::vector<opus_int16> decoded;
  std::vector<opus_int16> frame(5760);
  for (std::size_t i = 2; i < ogg.packets.size(); ++i) {
    const auto& p = ogg.packets[i];
    const int n = opus_decode(d, reinterpret_cast<const unsigned char*>(p.data()),
                              opus_int32(p.size()), frame.data(), int(frame.size()), 0);
    if (n <= 0) break;
    decoded.insert(decoded.end(), frame.begin(), frame.begin() + n);
  }
  opus_decoder_destroy(d);
  const std::size_t skip = pre_skip / std::size_t(48000 / rate);
  if (decoded.size() < skip + samples.size()) return 0;
  // The same sound: the decoded signal follows the original closely.
  double dot = 0, a2 = 0, b2 = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double a = samples[i], b = decoded[skip + i];
    dot += a * b;
    a2 += a * a;
    b2 += b * b;
  }
  return dot / std::sqrt(a2 * b2);
}

TEST(Encoders, OpusIsAnOggStreamOfTheSameLengthAndSoundAtAFractionOfTheSize) {
  encoder::use_codec_libraries();
  const int rate = 16000;
  const auto samples = speechlike(std::size_t(rate) * 3 + 77, rate);
  const std::string wav = wav::build(samples, rate);
  const auto upload = encoder::encode(wav, Format::opus);
  EXPECT_LT(upload.bytes.size(), wav.size() / 8) << "24 kbit/s against 256";

  const OggPackets ogg = read_ogg(upload.bytes);
  ASSERT_GE(ogg.packets.size(), 3u);
  const std::string& head = ogg.packets[0];
  ASSERT_EQ(head.substr(0, 8), "OpusHead");
  EXPECT_EQ(head[9], 1) << "mono";
  const unsigned pre_skip = std::uint8_t(head[10]) | std::uint8_t(head[11]) << 8;
  std::uint32_t input_rate = 0;
  std::memcpy(&input_rate, head.data() + 12, 4);
  EXPECT_EQ(input_rate, std::uint32_t(rate));
  EXPECT_EQ(ogg.packets[1].substr(0, 8), "OpusTags");
  EXPECT_TRUE(ogg.ended);
  // The end trims the padding: exactly the recording's length at 48 kHz.
  EXPECT_EQ(ogg.last_granule - pre_skip, ogg_int64_t(samples.size()) * 3);

  EXPECT_GT(opus_correlation(ogg, samples, rate), 0.9);
}

// What a streamed upload is given of a file as it is made.
struct Collect : live_encoder::Follower {
  std::string bytes;
  bool whole = false;
  void made(Format, std::string_view b, double) override { bytes.append(b); }
  void ended(bool w, std::span<const std::int16_t>, int) override { whole = w; }
};

// A recording encoded as its buffers arrive from the microphone, at the
// microphone's own 44.1 kHz: resampled piece by piece to 16 kHz and
// encoded as it goes. The FLAC file decodes to exactly the samples of the
// WAV the recorder makes of the whole recording at the end; the Opus file
// decodes to the same sound. The WAV is what encode() is given, and it
// takes the file made while recording. The bytes given out as they were
// made (a streamed upload's body) are a file of their own that decodes the
// same: Opus's are the very file, FLAC's leave STREAMINFO's sample count
// and MD5 at 0 (unknown), as nothing can go back to fill them in.
TEST(Encoders, EncodedWhileRecordingTheFilesHoldTheWholeRecordingsSamples) {
  encoder::use_codec_libraries();
  const int native = 44100, rate = 16000;
  const auto speech = speechlike(std::size_t(native) * 3 + 500, native);
  std::vector<float> captured(speech.size());
  for (std::size_t i = 0; i < speech.size(); ++i) captured[i] = speech[i] / 32768.0f;
  const std::string wav = wav::build_from_float(resample::resample_poly(captured, 160, 441), rate);
  const auto samples = wav::parse(wav)->samples;

  for (const Format format : {Format::flac, Format::opus}) {
    SCOPED_TRACE(encoder::format_name(format));
    live_encoder::set_format_source([format] { return format; });
    live_encoder::recording_started(1, native, rate);
    auto streamed = std::make_shared<Collect>();
    ASSERT_TRUE(live_encoder::follow(1, streamed));
    for (std::size_t at = 0; at < captured.size(); at += 1024)
      live_encoder::block(captured.data() + at, std::min<std::size_t>(1024, captured.size() - at));
    live_encoder::recording_ended(true);
    const std::optional<std::string> live = live_encoder::take(samples, rate, format);
    live_encoder::set_format_source(nullptr);
    live_encoder::reset_for_tests();
    ASSERT_TRUE(live);
    EXPECT_TRUE(streamed->whole);
    for (const std::string* file : {&*live, static_cast<const std::string*>(&streamed->bytes)}) {
      SCOPED_TRACE(file == &*live ? "the file" : "the bytes as they were made");
      if (format == Format::flac) {
        unsigned decoded_rate = 0;
        EXPECT_EQ(decode_flac(*file, decoded_rate), samples);
        EXPECT_EQ(decoded_rate, unsigned(rate));
      } else {
        const OggPackets ogg = read_ogg(*file);
        EXPECT_TRUE(ogg.ended);
        EXPECT_GT(opus_correlation(ogg, samples, rate), 0.9);
      }
    }
    ASSERT_EQ(streamed->bytes.size(), live->size());
    if (format == Format::flac) {
      // "fLaC", the block header, then STREAMINFO: the sample count ends
      // at byte 26 and the MD5 fills bytes 26 to 42; the frames are equal.
      const std::string& s = streamed->bytes;
      EXPECT_EQ(s.substr(42), live->substr(42));
      EXPECT_EQ(std::uint8_t(s[21]) & 0x0f, 0);
      EXPECT_EQ(s.substr(22, 20), std::string(20, '\0')) << "sample count and MD5 unknown";
      EXPECT_NE(live->substr(22, 20), std::string(20, '\0'));
    } else {
      EXPECT_EQ(streamed->bytes, *live);
    }
  }
}

}  // namespace
}  // namespace sayvel
