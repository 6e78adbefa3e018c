// The FLAC codec of the upload encoder, through libFLAC: mono 16-bit at the
// recording's rate, libFLAC's default compression level (5: about 0.3 ms
// per second of speech, a file some two thirds of the WAV). The stream is
// written to memory with seek and tell callbacks, so that libFLAC completes
// the STREAMINFO block (sample count, MD5 of the samples) at the end.
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/encoders.h"

namespace sayvel::encoder {

namespace {

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

struct Sink {
  std::string bytes;
  std::size_t position = 0;
};

FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                        size_t length, uint32_t, uint32_t, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  try {
    if (sink.position + length > sink.bytes.size()) sink.bytes.resize(sink.position + length);
  } catch (...) {
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  std::memcpy(sink.bytes.data() + sink.position, buffer, length);
  sink.position += length;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  if (offset > sink.bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  sink.position = static_cast<std::size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                      void* user) {
  *offset = static_cast<const Sink*>(user)->position;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

class FlacCodec : public Codec {
 public:
  std::string encode(std::span<const std::int16_t> samples, int sample_rate, int) override {
    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> e(FLAC__stream_encoder_new());
    if (!e) throw EncodeError("libFLAC could not make an encoder");
    FLAC__stream_encoder_set_channels(e.get(), 1);
    FLAC__stream_encoder_set_bits_per_sample(e.get(), 16);
    FLAC__stream_encoder_set_sample_rate(e.get(), static_cast<uint32_t>(sample_rate));
    FLAC__stream_encoder_set_compression_level(e.get(), 5);
    FLAC__stream_encoder_set_total_samples_estimate(e.get(), samples.size());
    Sink sink;
    const auto status =
        FLAC__stream_encoder_init_stream(e.get(), on_write, on_seek, on_tell, nullptr, &sink);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
      throw EncodeError(std::string("libFLAC refused the stream: ") +
                        FLAC__StreamEncoderInitStatusString[status]);
    // libFLAC takes 32-bit samples; a second of audio at a time.
    std::vector<FLAC__int32> block;
    const std::size_t step = static_cast<std::size_t>(sample_rate);
    for (std::size_t at = 0; at < samples.size(); at += step) {
      const std::size_t n = std::min(step, samples.size() - at);
      block.assign(samples.begin() + static_cast<std::ptrdiff_t>(at),
                   samples.begin() + static_cast<std::ptrdiff_t>(at + n));
      if (!FLAC__stream_encoder_process_interleaved(e.get(), block.data(),
                                                    static_cast<uint32_t>(n)))
        throw EncodeError(std::string("libFLAC failed: ") +
                          FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e.get())]);
    }
    if (!FLAC__stream_encoder_finish(e.get()))
      throw EncodeError(std::string("libFLAC failed at the end: ") +
                        FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e.get())]);
    return std::move(sink.bytes);
  }
};

}  // namespace

Codec& libflac_codec() {
  static FlacCodec* const codec = new FlacCodec;
  return *codec;
}

}  // namespace sayvel::encoder
