// The upload's encoding. The recorder gives a WAV buffer, and that is what
// is kept, checked for silence and retried; the speech client may send it
// smaller: FLAC (lossless) or Ogg Opus (lossy, speech at 24 kbit/s). The
// choices that need no codec library are made here (the format's file
// name and content type, the rate Opus is given); the codecs themselves
// are a seam over their libraries, as the audio library is: one Codec per
// format is registered at start-up (libFLAC and libopus, src/io/encoders.h;
// a test registers its own). A format without a codec cannot be encoded.
//
// A recording may also be encoded as it is made (Encoding, fed by
// live_encoder.h while the microphone records): encode() then takes that
// encoding when it is of exactly the samples it is given, so that the
// release waits only for the last piece.
//
// Threads: encode() and available() may be called from any thread; a
// registered Codec must be safe to call from several at once (each of its
// StreamEncoders is used by one thread at a time). Registering is for
// start-up and tests, not while uploads are being encoded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sayvel::encoder {

enum class Format { wav, flac, opus };

// "wav", "flac", "opus" (any case); nothing for another name.
std::optional<Format> parse_format(std::string_view name);
const char* format_name(Format format);

// The rates Opus encodes at; another rate is encoded at the nearest of
// these above it (48000 above them all).
inline constexpr int OPUS_RATES[] = {8000, 12000, 16000, 24000, 48000};
int opus_rate(int sample_rate);
inline constexpr int OPUS_BITRATE = 24000;

class EncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a codec library provides: mono 16-bit samples at `sample_rate` in
// (for Opus, one of OPUS_RATES; `source_rate` is the recording's own, for
// the file's header), a complete file out. Throws EncodeError.
// A codec's encoder for samples that arrive in pieces. Throws EncodeError.
class StreamEncoder {
 public:
  virtual ~StreamEncoder() = default;
  virtual void push(std::span<const std::int16_t> samples) = 0;
  // The complete file; called once, after the last push.
  virtual std::string finish() = 0;
  // The file's bytes made so far, from its first byte on, as they may be
  // sent before the file is finished (valid until the next call). The
  // finished file begins with them, except for header fields that only the
  // end can fill in, which the streamed bytes leave as "unknown" (FLAC's
  // sample count and MD5). By default nothing is made before the end.
  virtual std::string_view made() const { return {}; }
};

class Codec {
 public:
  virtual ~Codec() = default;
  virtual std::string encode(std::span<const std::int16_t> samples, int sample_rate,
                             int source_rate) = 0;
  // An encoder of the same file, piece by piece. By default it keeps the
  // samples and encode()s them at the end.
  virtual std::unique_ptr<StreamEncoder> start(int sample_rate, int source_rate);
};

// Not owned; it must outlive its use. nullptr removes the format's codec.
void set_codec(Format format, Codec* codec);
// WAV always; another format when its codec is registered.
bool available(Format format);

// A file ready for the multipart upload.
struct Upload {
  Format format = Format::wav;
  std::string bytes;
  std::string filename;      // "audio.wav", "audio.flac", "audio.opus"
  std::string content_type;  // "audio/wav", "audio/flac", "audio/ogg"
};

// The WAV buffer as it is.
Upload wav_upload(const std::string& wav);

// A recording in `format` (FLAC or Opus) as its samples come, mono 16-bit
// at `sample_rate`: the same file as encode() of all of them at once (the
// same samples, and for Opus the same resampling to opus_rate()). One
// thread at a time. Throws EncodeError for WAV, a format without a codec,
// a rate that is not positive, and the codec's failures.
class Encoding {
 public:
  Encoding(Format format, int sample_rate);
  ~Encoding();
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  Format format() const { return format_; }
  int sample_rate() const { return rate_; }
  void push(std::span<const std::int16_t> samples);
  Upload finish();
  // The file's bytes made so far (StreamEncoder::made()).
  std::string_view made() const;

 private:
  struct ToOpusRate;
  void put(std::span<const std::int16_t> samples);
  Format format_;
  int rate_;
  std::unique_ptr<StreamEncoder> codec_;
  std::unique_ptr<ToOpusRate> to_opus_;  // when opus_rate() is another rate
};

// Where encode() looks first: the bytes of an encoding of exactly
// `samples` at `sample_rate` in `format` made ahead (live_encoder.h), or
// nothing. Any thread. nullptr: none.
using Prepared = std::optional<std::string> (*)(std::span<const std::int16_t> samples,
                                                int sample_rate, Format format);
void set_prepared_source(Prepared source);

// `wav` (a mono 16-bit WAV buffer as the recorder makes it) in `format`:
// WAV as it is; FLAC of the same samples; Opus of the samples resampled to
// opus_rate(); an encoding prepared while recording when there is one of
// these samples. Throws EncodeError when the buffer is not such a file, the
// format has no codec in this build, or the codec fails.
Upload encode(const std::string& wav, Format format);

}  // namespace sayvel::encoder
