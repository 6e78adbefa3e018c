// The upload encoded while the user speaks. The recorder hands each
// recording's buffers over as they arrive (three calls: its start, each
// buffer, its end); a worker thread of the recording's own resamples them
// to the target rate with the recorder's filter (resample::Stream), turns
// them into 16-bit samples exactly as the WAV buffer gets them, and feeds
// them to the upload's encoder (encoder::Encoding). At the release only the
// last buffers are left to encode. The upload then finds the finished file
// through encoder::encode(), which takes it only when its samples are
// exactly those of the WAV it was asked to encode, so a recording that
// reached the upload some other way (cut short, kept, retried) is encoded
// afresh as before. The WAV itself is unchanged: the silence guard, the
// failed/ folder and Retry use it as they always did.
//
// The format comes from a source the run loop sets (the settings'
// upload_format); without one, or for WAV, nothing is encoded ahead.
//
// Threads: recording_started and recording_ended come from the recorder
// under its mutex; block from the audio thread, where it only copies the
// buffer into the worker's queue and wakes it (never the encoding); take
// from any thread. The finished encodings of the last few recordings are
// kept until an upload takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/audio/encoder.h"

namespace sayvel::live_encoder {

// The format the next recording is encoded in while it is made; nothing
// or WAV encodes nothing. Called at each start, on the recorder's
// starting thread. An empty function turns the encoding ahead off.
void set_format_source(std::function<std::optional<encoder::Format>()> source);

// The recorder's side. `native_rate`: the buffers' rate; `sample_rate`:
// the WAV's.
void recording_started(int native_rate, int sample_rate);
void block(const float* samples, std::size_t count);
// `delivered`: the stop that hands the recording on (false: a reset or a
// start that failed, whose audio goes nowhere).
void recording_ended(bool delivered);

// The finished encoding of exactly `samples` at `sample_rate` in `format`,
// waiting for its last piece when the recording ended but its worker is
// still at it; nothing when there is none (or its encoding failed). What
// it gives is taken out. Registered with encoder::set_prepared_source by
// set_format_source.
std::optional<std::string> take(std::span<const std::int16_t> samples, int sample_rate,
                                encoder::Format format);

// For tests, before their codecs go: drops the recording in progress and
// the kept encodings, and waits until every worker has ended.
void reset_for_tests();

// How many finished encodings are kept for an upload to take.
inline constexpr std::size_t KEPT = 3;

}  // namespace sayvel::live_encoder
