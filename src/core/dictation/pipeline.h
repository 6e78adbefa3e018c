// The transcription pipeline: one run carries a dictation from the end of
// the recording to text in the target application. It stops the recorder,
// transcribes the WAV buffer with the user's vocabulary, cleans the
// transcript, chooses between pasting locally and sending the text to the
// remote receiver, and reports on the console, in the log and with cues.
// Every failure ends in a log line, a status line and usually the "error"
// cue; none leaves a run.
//
// What the paste reports decides the outcome on every platform
// (delivery.h): a text pasted whose earlier clipboard could not be put
// back is a delivery with a WARNING; a text that could not be pasted stays
// on the clipboard, with a WARNING, the closed line "(not pasted — text
// on clipboard)", the "error" cue and a history entry that says why.
//
// Threads: a run blocks its calling thread for the whole dictation (the
// service requests and the paste). Runs may overlap; the recorder's own
// mutex gives a recording's audio to exactly one of them. Deliveries of
// overlapping runs (paste or remote send, the "Pasted" log line and the
// ">> " line) are serialised in the order the runs took their turns
// (delivery::Turn: the dispatcher takes it when it starts the run), so
// texts arrive in the order they were spoken and their clipboard save and
// restore steps never interleave. A run asks for the focus only when its
// turn has come (an empty transcript too), so the route is chosen for the
// window in front at the delivery; a run that fails or ends before the
// transcription gives its turn up at once.
// The transcribing flag has its own mutex, a leaf. Logs under "sayvel".
//
// Beyond the defaults: `cleanup_enabled` false delivers the raw transcript
// without a clean-up request; `silence_guard` true ends a run whose
// recording never rises above level::SILENCE_FLOOR_DBFS before anything
// is sent (an INFO line, the "error" cue, no flag).
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/audio/recorder.h"
#include "core/dictation/delivery.h"
#include "core/dictation/upload_stream.h"
#include "core/dictation/wiring.h"
#include "core/settings/config.h"

namespace sayvel::pipeline {

// The transcribing flag: one boolean, not a count. Each run raises it while
// the services work and lowers it on every way out.
void set_transcribing(bool value);
bool is_transcribing();

// A transcription started at a release, before the run (`early_upload`,
// with the double-tap lock on): on a copy of the audio recorded up to the
// release, while the recording goes on through the wait. Its transcript
// goes on to the clean-up as soon as it arrives. The run that starts when
// the wait ends stops the recorder and takes what is ready in place of its
// own requests; a second press within the wait abandons it instead.
// Shared by the dispatcher (which starts and abandons it), the thread that
// does the work and the run; every member may be called from any thread.
class EarlyTranscript {
 public:
  // Its answer is ignored from now on and nothing of it is reported; a
  // clean-up that has not begun is not sent.
  void abandon();

  // The recording's streamed upload (`stream_upload`), set before run():
  // when it has started, run() ends its file at the release and its answer
  // is the early text (abandon() then gives that request up too); when it
  // has not, it never starts and run() sends a copy of the recording.
  void set_stream(std::shared_ptr<upload_stream::Stream> stream);
  bool abandoned() const;

  // The work, on a thread of its own: takes the copy of the recording,
  // transcribes it and cleans the transcript. Sends nothing when the copy
  // is shorter than `min_duration` or silent under `silence_guard`; the run
  // then transcribes the whole recording as usual.
  void run(const config::Settings& config, const wiring::Wiring& wiring);

  struct Ready {
    std::string transcript;
    // The clean-up's answer; nothing when none was asked for (an empty
    // transcript, the clean-up off).
    std::optional<std::string> cleaned;
  };
  // Waits for run() to end: what it got, or nothing when it sent nothing
  // or had not begun (it then never does). Rethrows the transcription's
  // failure.
  std::optional<Ready> wait();

  // How many samples of the recording run() sent (its copy's length),
  // once it has taken that copy; nothing when it sends nothing or had not
  // begun (it then never does). Blocks only while the copy is being made.
  std::optional<std::size_t> sent_samples();

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  bool claimed_ = false;  // run() has begun, or wait() came first
  bool copied_ = false;   // run() has its copy, or will send nothing
  std::optional<std::size_t> sent_samples_;
  std::shared_ptr<upload_stream::Stream> stream_;
  bool stream_used_ = false;  // run() ends the stream's file
  bool done_ = false;
  bool abandoned_ = false;
  std::optional<Ready> ready_;
  std::exception_ptr failure_;
};

// Takes the recording in progress for a run that is about to be started
// (recorder::take_recording): its id, or NO_RECORDING when nothing is
// recording or another run has taken it. Never blocks.
recorder::RecordingId take_recording_now(const wiring::Wiring& wiring);

// One pipeline run, on the calling thread. Never throws. With `early`, the
// transcription started at the release stands in for the run's own (and
// is abandoned when the run ends without a recording). Unless the part
// recorded after what it sent holds speech (the silence guard's level
// test on that tail alone, whatever `silence_guard` says): a word still
// being said as the key came up would be lost, so the early transcript is
// abandoned and the whole recording is sent (an INFO line). `turn`: its place
// among the deliveries, taken by whoever started the run; none takes one
// now. `recording`: the recording the run stops, taken by whoever started
// the run (NO_RECORDING: nothing to stop, the run ends "too short"); none
// takes the one in progress now.
void _stop_and_transcribe(config::Settings& config, const wiring::Wiring& wiring,
                          std::shared_ptr<EarlyTranscript> early = nullptr,
                          std::shared_ptr<delivery::Turn> turn = nullptr,
                          std::optional<recorder::RecordingId> recording = std::nullopt);

// Steps 6 on of a run for a recording in hand (a new one, or a retry of
// kept audio at `kept`): the audio is kept before the upload when the
// history is on, the run's outcome goes to the history, and the kept file
// is removed unless the service failed in a way worth a retry.
void transcribe_recording(const std::string& wav, double duration, config::Settings& config,
                          const wiring::Wiring& wiring,
                          std::optional<std::string> kept = std::nullopt,
                          std::shared_ptr<EarlyTranscript> early = nullptr,
                          std::shared_ptr<delivery::Turn> turn = nullptr,
                          std::shared_ptr<upload_stream::Stream> stream = nullptr);

// Runs the newest kept recording again, delivering into the window
// focused now; a success removes the file. False when there is none. On
// the calling thread (a thread of its own; it blocks like a run).
bool retry_last(config::Settings& config, const wiring::Wiring& wiring);

// The transcript of `wav_bytes`: the vocabulary prompt from `custom_words`,
// then the transcription on the server the settings choose (services.h;
// by default Groq with `groq_api_key`) and `language` ("en" when
// absent). The transcription's failures reach the caller unchanged.
std::string _transcribe(const std::string& wav_bytes, const config::Settings& config,
                        const wiring::Wiring& wiring);

// The number of words of `text`: runs of characters that are not Unicode
// white space.
std::size_t word_count(const std::string& text);

}  // namespace sayvel::pipeline
