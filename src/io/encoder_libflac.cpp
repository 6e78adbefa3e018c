// The FLAC codec of the upload encoder, through libFLAC: mono 16-bit at the
// recording's rate, libFLAC's default compression level (5: about 0.3 ms
// per second of speech, a file some two thirds of the WAV). The stream is
// written to memory with seek and tell callbacks, so that libFLAC completes
// the STREAMINFO block (sample count, MD5 of the samples) at the end; the
// samples may come all at once or piece by piece as they are recorded.
// The bytes as first written are a streamable FLAC of their own (made():
// STREAMINFO with the sample count, the frame sizes and the MD5 left at 0,
// "unknown"), which a streamed upload sends before the end is known; the
// rewrite at the end only touches bytes already made.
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

// One FLAC file, written as its samples come; libFLAC gathers them into
// its blocks itself.
class FlacStream : public StreamEncoder {
 public:
  explicit FlacStream(int sample_rate) : e_(FLAC__stream_encoder_new()) {
    if (!e_) throw EncodeError("libFLAC could not make an encoder");
    FLAC__stream_encoder_set_channels(e_.get(), 1);
    FLAC__stream_encoder_set_bits_per_sample(e_.get(), 16);
    FLAC__stream_encoder_set_sample_rate(e_.get(), static_cast<uint32_t>(sample_rate));
    FLAC__stream_encoder_set_compression_level(e_.get(), 5);
    const auto status =
        FLAC__stream_encoder_init_stream(e_.get(), on_write, on_seek, on_tell, nullptr, &sink_);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
      throw EncodeError(std::string("libFLAC refused the stream: ") +
                        FLAC__StreamEncoderInitStatusString[status]);
  }

  void push(std::span<const std::int16_t> samples) override {
    // libFLAC takes 32-bit samples; a second of audio at a time at most.
    constexpr std::size_t STEP = 48000;
    for (std::size_t at = 0; at < samples.size(); at += STEP) {
      const std::size_t n = std::min(STEP, samples.size() - at);
      block_.assign(samples.begin() + static_cast<std::ptrdiff_t>(at),
                    samples.begin() + static_cast<std::ptrdiff_t>(at + n));
      if (!FLAC__stream_encoder_process_interleaved(e_.get(), block_.data(),
                                                    static_cast<uint32_t>(n)))
        throw EncodeError(std::string("libFLAC failed: ") + state());
    }
  }

  std::string finish() override {
    if (!FLAC__stream_encoder_finish(e_.get()))
      throw EncodeError(std::string("libFLAC failed at the end: ") + state());
    return std::move(sink_.bytes);
  }

  // Before finish() every write has appended: the bytes as first written.
  std::string_view made() const override { return sink_.bytes; }

 private:
  const char* state() const {
    return FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e_.get())];
  }
  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> e_;
  Sink sink_;
  std::vector<FLAC__int32> block_;
};

class FlacCodec : public Codec {
 public:
  std::string encode(std::span<const std::int16_t> samples, int sample_rate, int) override {
    FlacStream stream(sample_rate);
    stream.push(samples);
    return stream.finish();
  }
  std::unique_ptr<StreamEncoder> start(int sample_rate, int) override {
    return std::make_unique<FlacStream>(sample_rate);
  }
};

}  // namespace

Codec& libflac_codec() {
  static FlacCodec* const codec = new FlacCodec;
  return *codec;
}

}  // namespace sayvel::encoder
