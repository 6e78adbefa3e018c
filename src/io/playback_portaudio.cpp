/*
 * Joins WAV buffers into one float signal and plays it on the default output device with blocking
 * writes. Parsing and the rate check come first, so a bad buffer ends the call before the audio
 * library is touched. The stream opens at the buffers' rate, or failing that at the device's own
 * with the signal resampled; the silence is added after that, so its length in samples fits the
 * rate in use.
 */
#include "io/playback_portaudio.h"

#include <portaudio.h>

#include <memory>
#include <numeric>

#include "core/audio/audio_io.h"
#include "core/audio/resample.h"
#include "core/audio/wav.h"

namespace sayvel::playback {

namespace {

struct StreamCloser {
  void operator()(PaStream* s) const { Pa_CloseStream(s); }
};
using StreamHandle = std::unique_ptr<PaStream, StreamCloser>;

constexpr unsigned long CHUNK = 1024;

StreamHandle open_output(PaDeviceIndex device, double rate) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  PaStreamParameters params{};
  params.device = device;
  params.channelCount = 1;
  params.sampleFormat = paFloat32;
  params.suggestedLatency = info ? info->defaultHighOutputLatency : 0.1;
  PaStream* stream = nullptr;
  // With no callback given the stream is in blocking mode, which Pa_WriteStream needs.
  if (Pa_OpenStream(&stream, nullptr, &params, rate, CHUNK, paNoFlag, nullptr, nullptr) !=
      paNoError)
    return nullptr;
  return StreamHandle(stream);
}

}  // namespace

bool play_wavs(const std::vector<std::string>& wavs) {
  int rate = 0;
  std::vector<float> body;
  for (const std::string& bytes : wavs) {
    auto pcm = wav::parse(bytes);
    // A rate of 0 means that no buffer has set one yet; the first sets it for the rest.
    if (!pcm || pcm->sample_rate <= 0 || (rate && pcm->sample_rate != rate)) return false;
    rate = pcm->sample_rate;
    for (std::int16_t s : pcm->samples) body.push_back(float(s) / 32768.0f);
  }
  if (body.empty()) return true;

  try {
    // Declared before the stream and so destroyed after it: the stream closes while the lease is
    // still held.
    audio_io::Lease lease;
    PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) return false;
    double play_rate = rate;
    StreamHandle stream = open_output(device, play_rate);
    if (!stream) {
      // A device that only takes its own rate gets the cue resampled.
      const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
      if (!info || info->defaultSampleRate < 1.0) return false;
      int device_rate = int(info->defaultSampleRate);
      int g = std::gcd(device_rate, rate);
      // The factors are in lowest terms: from 22050 to 48000 Hz, g is 150, giving 320 up and 147
      // down.
      body = resample::resample_poly(body, device_rate / g, rate / g);
      play_rate = device_rate;
      stream = open_output(device, play_rate);
      if (!stream) return false;
    }
    std::vector<float> samples(std::size_t(LEAD_IN_SECONDS * play_rate), 0.0f);
    samples.insert(samples.end(), body.begin(), body.end());
    samples.resize(samples.size() + std::size_t(TAIL_SECONDS * play_rate), 0.0f);

    if (Pa_StartStream(stream.get()) != paNoError) return false;
    for (std::size_t at = 0; at < samples.size(); at += CHUNK) {
      unsigned long n = (unsigned long)std::min<std::size_t>(CHUNK, samples.size() - at);
      PaError e = Pa_WriteStream(stream.get(), samples.data() + at, n);
      // An underflow is a glitch, not a failure: the write went through.
      if (e != paNoError && e != paOutputUnderflowed) {
        // Drops what is still queued instead of playing it out.
        Pa_AbortStream(stream.get());
        return false;
      }
    }
    // Returns once what was written has been played.
    return Pa_StopStream(stream.get()) == paNoError;
  } catch (...) {
    return false;
  }
}

}  // namespace sayvel::playback
