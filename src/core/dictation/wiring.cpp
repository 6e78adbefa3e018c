/*
 * Connects the dictation code to the functions that record, play cues, transcribe, clean up, send
 * and keep history. default_wiring() only fills a table of callables and runs none of them, so
 * building one touches neither microphone nor network. Code such as the watchdog then reaches the
 * recorder solely through that table. Background tasks go through a detached-thread helper that
 * contains exceptions, and streamed uploads through an adapter that passes each call on to the
 * speech-to-text request.
 */
#include "core/dictation/wiring.h"

#include <exception>
#include <thread>
#include <utility>

#include "core/audio/audio_cues.h"
#include "core/audio/recorder.h"
#include "core/base/log.h"
#include "core/base/threads.h"
#include "core/services/llm_cleanup.h"
#include "core/services/remote.h"
#include "core/services/stt_groq.h"
#include "core/settings/custom_words.h"

namespace sayvel::wiring {

namespace {

// A task's own failures are handled inside it; this only keeps one that
// slipped through from ending the process, and a thread that cannot be
// started from breaking the keyboard thread that asked for it.
void spawn_detached(std::function<void()> task) {
  try {
    // Two handlers are needed because they guard different threads: the outer one sees only a
    // failed start, the inner one what the task throws on the new thread. After a failed start the
    // task never runs, and the caller is not told.
    threads::start_detached([task = std::move(task)] {
      try {
        task();
      } catch (...) {
        log::get("sayvel").error_with_trace("Background task failed");
      }
    });
  } catch (...) {
    log::get("sayvel").error_with_trace("Could not start a background thread");
  }
}

// The streamed transcription of stt_groq behind the pipeline's seam.
class StreamedGroq : public upload_stream::Transcription {
 public:
  StreamedGroq(const services::Endpoint& service, encoder::Format format,
               const std::string& language, const std::string& prompt)
      : request_(service, format, language, prompt) {}
  // No lock is taken here: audio() and abandon() may overlap, so request_ itself has to allow
  // that.
  void audio(std::string_view bytes) override { request_.audio(bytes); }
  void abandon() override { request_.abandon(); }
  // Exceptions pass through to Stream::transcribe, which marks the answer as come even then.
  std::string finish(const std::string& whole_wav) override { return request_.finish(whole_wav); }

 private:
  stt_groq::StreamedTranscription request_;
};

}  // namespace

Wiring default_wiring() {
  Wiring w;
  w.spawn = spawn_detached;
  // Must share a clock with get_record_start, since the watchdog subtracts the two: a start at 100
  // and now at 161 gives 61 s, past the 60 s push-to-talk default.
  w.now = recorder::now;
  w.start_recording = recorder::start_recording;
  w.stop_recording = [](int sample_rate, double min_duration, recorder::RecordingId id) {
    return recorder::stop_recording(sample_rate, min_duration, id);
  };
  w.current_recording = recorder::current_recording;
  // The result decides ownership: on false the watchdog leaves the recording to the run that took
  // it.
  w.take_recording = recorder::take_recording;
  w.cancel_recording = recorder::cancel_recording;
  w.snapshot_recording = recorder::snapshot_recording;
  w.is_recording = recorder::is_recording;
  w.get_record_start = recorder::get_record_start;
  w.is_stalled = recorder::is_stalled;
  w.has_stream_error = recorder::has_stream_error;
  w.force_reset = recorder::force_reset;
  w.end_stalled = recorder::end_stalled;
  w.refresh_audio_devices = recorder::_refresh_audio_devices;
  w.play = [](const std::string& name, bool sound_on) { audio_cues::play(name, sound_on); };
  w.build_prompt = [](const config::Json& words) { return custom_words::build_prompt(words); };
  w.transcribe = [](const std::string& wav, const services::Endpoint& service,
                    const std::string& language, const std::string& prompt) {
    return stt_groq::transcribe(wav, service, language, prompt);
  };
  w.cleanup = [](const std::string& text, const services::Endpoint& service,
                 const std::string& prompt) { return llm_cleanup::cleanup(text, service, prompt); };
  w.send_remote = [](const std::string& text, const std::string& url, const std::string& key) {
    return remote::send_remote(text, url, key);
  };
  // When this throws inside Stream::made, the stream never starts and the ordinary upload takes
  // over.
  w.start_stream = [](const services::Endpoint& service, encoder::Format format,
                      const std::string& language,
                      const std::string& prompt) -> std::unique_ptr<upload_stream::Transcription> {
    return std::make_unique<StreamedGroq>(service, format, language, prompt);
  };
  w.preconnect = stt_groq::preconnect;
  w.record_history = [](const history::Entry& entry) { history::append(entry); };
  w.keep_audio = history::keep_audio;
  w.drop_audio = history::drop_audio;
  return w;
}

}  // namespace sayvel::wiring
