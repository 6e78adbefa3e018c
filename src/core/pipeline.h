// The transcription pipeline: one run carries a dictation from the end of
// the recording to text in the target application. It stops the recorder,
// transcribes the WAV buffer with the user's vocabulary, cleans the
// transcript, chooses between pasting locally and sending the text to the
// remote receiver, and reports on the console, in the log and with cues.
// Every failure ends in a log line, a status line and usually the "error"
// cue; none leaves a run.
//
// Threads: a run blocks its calling thread for the whole dictation (the
// service requests and the paste). Runs may overlap; the recorder's own
// mutex gives a recording's audio to exactly one of them. Deliveries of
// overlapping runs (paste or remote send, the "Pasted" log line and the
// ">> " line) are serialised, one at a time in the order the runs reach
// them, so their clipboard save and restore steps never interleave.
// The transcribing flag has its own mutex, a leaf. Logs under "sayvel".
//
// Beyond the defaults: `cleanup_enabled` false delivers the raw transcript
// without a clean-up request; `silence_guard` true ends a run whose
// recording never rises above level::SILENCE_FLOOR_DBFS before anything
// is sent (an INFO line, the "error" cue, no flag).
#pragma once

#include <string>

#include "core/config.h"
#include "core/wiring.h"

namespace sayvel::pipeline {

// The transcribing flag: one boolean, not a count. Each run raises it while
// the services work and lowers it on every way out.
void set_transcribing(bool value);
bool is_transcribing();

// One pipeline run, on the calling thread. Never throws.
void _stop_and_transcribe(config::Settings& config, const wiring::Wiring& wiring);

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
