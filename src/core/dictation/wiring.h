// The wiring of the dictation core: every operation that the dispatcher,
// the pipeline and the watchdog use from other modules, as one struct of
// callables. The platform run loop takes `default_wiring()` (the real
// recorder, cues and service clients), adds its own operations (paste,
// remote-desktop detection, the alerts) and hands the struct to
// `dispatcher::_make_dispatch` and `watchdog::start_watchdog`. Tests fill it
// with fakes, which is what lets these modules run with real threads and
// real timing and no operating system.
//
// Threads: the struct is copied into each module when it is built and is
// never changed afterwards, so its callables are read from many threads at
// once; each callable must itself be safe to call from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/audio/recorder.h"
#include "core/dictation/delivery.h"
#include "core/dictation/history.h"
#include "core/dictation/upload_stream.h"
#include "core/services/services.h"
#include "core/settings/config.h"

namespace sayvel::wiring {

struct Wiring {
  // Starts `task` on a new background thread that does not keep the
  // process alive. Every thread of the dispatcher, the pipeline and the
  // watchdog is started through this, so a test can join them all.
  std::function<void(std::function<void()> task)> spawn;
  // Wall-clock time in seconds since the epoch (the recorder's clock).
  std::function<double()> now;

  // The recorder. Every recording has its id (recorder::RecordingId):
  // the start gives it, and whoever ends the recording names it, after
  // taking it when it is to be delivered, so that one recording has one
  // owner (recorder.h).
  std::function<recorder::RecordingId(int sample_rate)> start_recording;
  // Stops recording `id` only (recorder::stop_recording with an id).
  std::function<std::pair<std::optional<std::string>, double>(int sample_rate, double min_duration,
                                                              recorder::RecordingId id)>
      stop_recording;
  std::function<recorder::RecordingId()> current_recording;
  std::function<bool(recorder::RecordingId id)> take_recording;
  std::function<bool(recorder::RecordingId id)> cancel_recording;
  // A copy of the recording so far, as WAV (recorder::snapshot_recording).
  std::function<std::optional<std::string>(int sample_rate, double min_duration)>
      snapshot_recording;
  std::function<bool()> is_recording;
  std::function<double()> get_record_start;
  std::function<bool()> is_stalled;
  std::function<bool()> has_stream_error;
  std::function<bool()> force_reset;
  std::function<recorder::Stalled(recorder::RecordingId id)> end_stalled;
  std::function<void()> refresh_audio_devices;

  // The cues: returns at once, never throws.
  std::function<void(const std::string& name, bool sound_on)> play;

  // The services. `build_prompt` gets the raw `custom_words` setting (null
  // when absent). `transcribe` and `cleanup` get the server the settings
  // chose (services.h), its key included. `transcribe` throws the failure
  // kinds of stt_groq.h; `cleanup` and `send_remote` never throw.
  std::function<std::string(const config::Json& custom_words)> build_prompt;
  std::function<std::string(const std::string& wav_bytes, const services::Endpoint& service,
                            const std::string& language, const std::string& custom_prompt)>
      transcribe;
  std::function<std::string(const std::string& text, const services::Endpoint& service,
                            const std::string& custom_prompt)>
      cleanup;
  std::function<bool(const std::string& text, const std::string& url, const std::string& api_key)>
      send_remote;
  // The transcription of a recording whose file is sent as it is made
  // (`stream_upload`; stt_groq::StreamedTranscription): the request starts
  // when this is called and must not block. Empty: nothing is streamed.
  std::function<std::unique_ptr<upload_stream::Transcription>(
      const services::Endpoint& service, encoder::Format format, const std::string& language,
      const std::string& custom_prompt)>
      start_stream;
  // Opens a connection to the transcription server ahead of the request,
  // when a dictation starts (stt_groq::preconnect). Blocks; never throws.
  std::function<void(const services::Endpoint& service)> preconnect;

  // The platform's own operations, filled by the run loop. The alerts run
  // on the calling thread (the caller gives them a thread of their own).
  std::function<bool()> is_remote_desktop_focused;
  // What the paste did (delivery.h); throws when the text could not even
  // be put on the clipboard.
  std::function<delivery::PasteResult(const std::string& text, bool restore_clipboard)> paste;
  std::function<void()> alert_no_mic;
  std::function<void()> alert_no_api_key;
  // A failed run's closed status lines (joined by line feeds), for the
  // desktop notification (core/ui/failure_notice); may be empty. Called
  // on the run's thread after the console line; returns at once.
  std::function<void(const std::string& text)> notify_failure;

  // The dictation history (core/history); each may be empty, and then
  // nothing is recorded or kept. `keep_audio` gives the kept file's path.
  std::function<void(const history::Entry& entry)> record_history;
  std::function<std::optional<std::string>(const std::string& wav)> keep_audio;
  std::function<void(const std::string& path)> drop_audio;
};

// The real core modules: a detached std::thread for `spawn`, the system
// clock, the recorder, the cues and the three service clients. The
// platform operations are left empty for the run loop to fill.
Wiring default_wiring();

}  // namespace sayvel::wiring
