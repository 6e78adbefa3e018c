// PortAudio implementation of the audio seam. Failures become AudioError
// with PortAudio's own text at this boundary.
#include "io/audio_io_portaudio.h"

#include <portaudio.h>

#if !defined(_WIN32)
#include <pthread.h>
#endif
#if defined(__linux__)
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#endif

#include <string>

#include "core/audio/audio_io.h"

namespace sayvel::audio_io {

namespace {

thread_local std::string g_error_text;

[[noreturn]] void fail(PaError error) {
  throw AudioError(portaudio_error_text(error));
}

void check(PaError error) {
  if (error != paNoError) fail(error);
}

#if defined(__linux__)
// PortAudio probes every host API when it starts, and ALSA and JACK print
// their findings (80-100 lines when no sound server runs) straight to
// standard error. They are not the program's messages; the failures that
// matter come back from PortAudio as error codes.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

void silence_host_api_chatter() {
  static bool done = [] {
    snd_lib_error_set_handler(quiet_alsa);
    jack_set_error_function(quiet_jack);
    jack_set_info_function(quiet_jack);
    return true;
  }();
  (void)done;
}
#else
void silence_host_api_chatter() {}
#endif

int capture_callback(const void* input, void*, unsigned long frames,
                     const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags status, void* user) {
  auto& callback = *static_cast<InputCallback*>(user);
#if !defined(_WIN32)
  // The ALSA host API aborts a stream by cancelling its audio thread; the
  // callback (which may write a log line) runs to its end first.
  int cancel_state = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
#endif
  callback(static_cast<const float*>(input), input ? frames : 0, static_cast<unsigned>(status));
#if !defined(_WIN32)
  pthread_setcancelstate(cancel_state, nullptr);
#endif
  return paContinue;
}

class PortAudioStream : public BackendStream {
 public:
  explicit PortAudioStream(InputCallback callback) : callback_(std::move(callback)) {}
  ~PortAudioStream() override {
    if (stream_) Pa_CloseStream(stream_);
  }

  void open(double sample_rate) {
    PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) throw AudioError("No default input device");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = CHANNELS;
    params.sampleFormat = paFloat32;
    // Dictation does not need low latency; the high figure is the one that
    // survives a busy machine without overflows.
    params.suggestedLatency = info ? info->defaultHighInputLatency : 0.1;
    check(Pa_OpenStream(&stream_, &params, nullptr, sample_rate, FRAMES_PER_BUFFER, paNoFlag,
                        capture_callback, &callback_));
  }

  void start() override { check(Pa_StartStream(stream_)); }
  // Aborted rather than stopped: a capture stream has nothing to drain,
  // and Pa_StopStream waits for the next buffer, which never comes from a
  // source that went quiet or away (the ALSA host API then blocks for as
  // long as the source stays silent). Both end with no callback running.
  void stop() override { check(Pa_AbortStream(stream_)); }
  void close() override {
    PaStream* stream = stream_;
    stream_ = nullptr;
    check(Pa_CloseStream(stream));
  }

 private:
  InputCallback callback_;  // PortAudio holds its address until the close
  PaStream* stream_ = nullptr;
};

class PortAudioBackend : public Backend {
 public:
  void initialize() override {
    silence_host_api_chatter();
    check(Pa_Initialize());
  }
  void terminate() override { check(Pa_Terminate()); }

  std::optional<double> default_input_rate() override {
    PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) return std::nullopt;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info) return std::nullopt;
    return info->defaultSampleRate;
  }

  std::unique_ptr<BackendStream> open_input(double sample_rate, InputCallback callback) override {
    auto stream = std::make_unique<PortAudioStream>(std::move(callback));
    stream->open(sample_rate);
    return stream;
  }
};

}  // namespace

const char* portaudio_error_text(int error) {
  if (error == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host && host->errorText && *host->errorText) {
      g_error_text = std::string(Pa_GetErrorText(error)) + ": " + host->errorText;
      return g_error_text.c_str();
    }
  }
  return Pa_GetErrorText(error);
}

void use_portaudio() {
  static PortAudioBackend backend;
  set_backend(&backend);
}

}  // namespace sayvel::audio_io
