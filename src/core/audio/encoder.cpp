/*
 * Turns a recorded WAV buffer into the file that is uploaded, in the format asked for. WAV bytes
 * pass through as a copy, without parsing or a codec; another format needs a codec registered in
 * its slot first, or encoding throws. The buffer is then parsed to samples, which FLAC takes at
 * their own rate and Opus at one of its supported rates, resampled if necessary. The codec's
 * output is finally paired with its file name and content type.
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

// Indexed by the enumerator's value, so the size must grow with Format. The WAV element stays
// null, as set_codec ignores that format.
std::array<std::atomic<Codec*>, 3> g_codecs{};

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

int opus_rate(int sample_rate) {
  // The first match is the nearest rate above only because the table ascends: 22050 gives 24000,
  // while 96000 matches nothing and falls to 48000.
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

Upload encode(const std::string& wav, Format format) {
  if (format == Format::wav) return wav_upload(wav);
  // Loaded once, so the null check and the later call see the same pointer.
  Codec* codec = slot(format).load();
  if (!codec) throw EncodeError(std::string(format_name(format)) + " is not in this build");
  std::optional<wav::Pcm> pcm = wav::parse(wav);
  // A rate of 0 would otherwise reach resample_poly as a zero factor, which throws
  // invalid_argument instead of EncodeError.
  if (!pcm || pcm->sample_rate <= 0) throw EncodeError("the recording is not a mono 16-bit WAV");
  if (format == Format::flac)
    return named(format, codec->encode(pcm->samples, pcm->sample_rate, pcm->sample_rate));

  const int rate = opus_rate(pcm->sample_rate);
  if (rate == pcm->sample_rate)
    return named(format, codec->encode(pcm->samples, rate, pcm->sample_rate));
  std::vector<float> samples(pcm->samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = pcm->samples[i] / 32768.0f;
  // For 44100 Hz the target is 48000 and the divisor 300, giving factors 160/147.
  const int g = std::gcd(rate, pcm->sample_rate);
  samples = resample::resample_poly(samples, rate / g, pcm->sample_rate / g);
  // Back at the scale the samples came with, so that a full-scale sample
  // stays one (wav::to_pcm16 scales by 32767).
  std::vector<std::int16_t> resampled(samples.size());
  // The filter can overshoot full scale, so values are clamped before the narrowing cast;
  // fractions are cut towards zero.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float x = samples[i] * 32768.0f;
    resampled[i] = static_cast<std::int16_t>(x >= 32767.0f    ? 32767
                                             : x <= -32768.0f ? -32768
                                                              : static_cast<int>(x));
  }
  return named(format, codec->encode(resampled, rate, pcm->sample_rate));
}

}  // namespace sayvel::encoder
