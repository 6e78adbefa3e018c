/*
 * Turns a mono 16-bit WAV buffer into a file ready for upload. encode() returns WAV as it is; for
 * another format it parses the buffer, asks the prepared source for a finished file, and otherwise
 * runs an Encoding over the samples. An Encoding passes samples, resampled first when Opus needs
 * another rate, to a StreamEncoder started by the format's Codec; finish() ends it after the last
 * push. Codecs and the prepared source are process-wide atomic pointers, so they can be read
 * without a lock.
 */
#include "core/audio/encoder.h"

#include <array>
#include <atomic>
#include <numeric>
#include <vector>

#include "core/audio/resample.h"
#include "core/audio/wav.h"

namespace sayvel::encoder {

namespace {

// Indexed by the value of Format, so the size must grow with that enum. The WAV slot stays null,
// because set_codec() ignores WAV.
std::array<std::atomic<Codec*>, 3> g_codecs{};
std::atomic<Prepared> g_prepared{nullptr};

std::atomic<Codec*>& slot(Format format) {
  return g_codecs[static_cast<std::size_t>(format)];
}

Upload named(Format format, std::string bytes) {
  switch (format) {
    case Format::flac:
      return {format, std::move(bytes), "audio.flac", "audio/flac"};
    case Format::opus:
      // Ogg Opus: the container's type, and the name RFC 7845 gives it.
      return {format, std::move(bytes), "audio.opus", "audio/ogg"};
    case Format::wav:
      break;
  }
  return {Format::wav, std::move(bytes), "audio.wav", "audio/wav"};
}

}  // namespace

std::optional<Format> parse_format(std::string_view name) {
  std::string lower(name);
  // Only ASCII letters are folded, whatever the locale; other bytes stay and match no name.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "wav") return Format::wav;
  if (lower == "flac") return Format::flac;
  if (lower == "opus") return Format::opus;
  return std::nullopt;
}

const char* format_name(Format format) {
  switch (format) {
    case Format::flac:
      return "flac";
    case Format::opus:
      return "opus";
    case Format::wav:
      break;
  }
  return "wav";
}

// Relies on OPUS_RATES being in ascending order: 44100 gives 48000, 16000 stays 16000, 96000 falls
// through to the last, 48000. Zero or less would give 8000, so Encoding rejects such rates first.
int opus_rate(int sample_rate) {
  for (const int rate : OPUS_RATES)
    if (rate >= sample_rate) return rate;
  return OPUS_RATES[std::size(OPUS_RATES) - 1];
}

void set_codec(Format format, Codec* codec) {
  if (format != Format::wav) slot(format).store(codec);
}

bool available(Format format) {
  return format == Format::wav || slot(format).load() != nullptr;
}

Upload wav_upload(const std::string& wav) {
  return named(Format::wav, wav);
}

namespace {

// The codec's default piece-by-piece encoder: the whole file at the end.
class Buffered : public StreamEncoder {
 public:
  // Keeps a reference to the codec, which must therefore outlive this encoder.
  Buffered(Codec& codec, int rate, int source_rate)
      : codec_(codec), rate_(rate), source_rate_(source_rate) {}
  void push(std::span<const std::int16_t> samples) override {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
  }
  std::string finish() override { return codec_.encode(samples_, rate_, source_rate_); }

 private:
  Codec& codec_;
  int rate_, source_rate_;
  std::vector<std::int16_t> samples_;
};

std::int16_t from_unit(float x) {
  // Back at the scale the samples came with, so that a full-scale sample
  // stays one (wav::to_pcm16 scales by 32767).
  const float v = x * 32768.0f;
  // Clamped before the cast, since a resampling filter can overshoot full scale: 1.0 scales to
  // 32768 and becomes 32767, while -1.0 gives exactly -32768. The fraction is cut off towards
  // zero.
  return static_cast<std::int16_t>(v >= 32767.0f    ? 32767
                                   : v <= -32768.0f ? -32768
                                                    : static_cast<int>(v));
}

}  // namespace

std::unique_ptr<StreamEncoder> Codec::start(int sample_rate, int source_rate) {
  return std::make_unique<Buffered>(*this, sample_rate, source_rate);
}

struct Encoding::ToOpusRate {
  ToOpusRate(int up, int down) : stream(up, down) {}
  // What the resampler gave, back in 16 bits, to the codec.
  void pass_on(StreamEncoder& codec) {
    pcm.resize(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) pcm[i] = from_unit(out[i]);
    // A short piece may yield no output yet; the codec then gets no call.
    if (!pcm.empty()) codec.push(pcm);
  }
  resample::Stream stream;
  std::vector<float> in, out;
  std::vector<std::int16_t> pcm;
};

Encoding::Encoding(Format format, int sample_rate) : format_(format), rate_(sample_rate) {
  if (format == Format::wav) throw EncodeError("WAV is not encoded");
  Codec* codec = slot(format).load();
  if (!codec) throw EncodeError(std::string(format_name(format)) + " is not in this build");
  if (sample_rate <= 0) throw EncodeError("the recording has no sample rate");
  int rate = sample_rate;
  if (format == Format::opus && opus_rate(sample_rate) != sample_rate) {
    rate = opus_rate(sample_rate);
    // The ratio in lowest terms: 44100 to 48000 has the divisor 300, so 160 up and 147 down.
    const int g = std::gcd(rate, sample_rate);
    to_opus_ = std::make_unique<ToOpusRate>(rate / g, sample_rate / g);
  }
  // The codec is given the rate after resampling and, separately, the recording's own; rate_ keeps
  // the latter.
  codec_ = codec->start(rate, sample_rate);
}

Encoding::~Encoding() = default;

void Encoding::put(std::span<const std::int16_t> samples) {
  if (!to_opus_) {
    codec_->push(samples);
    return;
  }
  auto& r = *to_opus_;
  r.in.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) r.in[i] = samples[i] / 32768.0f;
  // The buffers are reused from piece to piece; output left here could be passed on twice.
  r.out.clear();
  r.stream.push(r.in, r.out);
  r.pass_on(*codec_);
}

void Encoding::push(std::span<const std::int16_t> samples) {
  if (!samples.empty()) put(samples);
}

std::string_view Encoding::made() const {
  return codec_->made();
}

Upload Encoding::finish() {
  // The resampler still holds the tail of the recording, which must reach the codec before the
  // codec closes its file.
  if (to_opus_) {
    to_opus_->out.clear();
    to_opus_->stream.finish(to_opus_->out);
    to_opus_->pass_on(*codec_);
  }
  return named(format_, codec_->finish());
}

void set_prepared_source(Prepared source) {
  g_prepared.store(source);
}

Upload encode(const std::string& wav, Format format) {
  if (format == Format::wav) return wav_upload(wav);
  // Checked before parsing, so a format without a codec is reported as such even for a bad buffer,
  // and no prepared file is used for it.
  if (!slot(format).load())
    throw EncodeError(std::string(format_name(format)) + " is not in this build");
  std::optional<wav::Pcm> pcm = wav::parse(wav);
  if (!pcm || pcm->sample_rate <= 0) throw EncodeError("the recording is not a mono 16-bit WAV");
  // An empty answer is no error: the samples are then encoded here from the start.
  if (Prepared prepared = g_prepared.load())
    if (std::optional<std::string> bytes = prepared(pcm->samples, pcm->sample_rate, format))
      return named(format, std::move(*bytes));
  Encoding encoding(format, pcm->sample_rate);
  encoding.push(pcm->samples);
  return encoding.finish();
}

}  // namespace sayvel::encoder
