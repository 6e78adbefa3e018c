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
// A follower (the streamed upload) may also be given the file's bytes as
// they are made, from its first byte on, on the recording's worker thread.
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
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/audio/encoder.h"

namespace sayvel::live_encoder {

// The format the next recording is encoded in while it is made; nothing
// or WAV encodes nothing. Called at each start, on the recorder's
// starting thread. An empty function turns the encoding ahead off.
void set_format_source(std::function<std::optional<encoder::Format>()> source);

// The recorder's side. `recording`: its id (recorder::RecordingId);
// `native_rate`: the buffers' rate; `sample_rate`: the WAV's.
void recording_started(std::uint64_t recording, int native_rate, int sample_rate);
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

// What follows one recording's file as it is made. Called on the
// recording's worker thread only, one call at a time; never from the audio
// callback or under the recorder's mutex.
class Follower {
 public:
  virtual ~Follower() = default;
  // The file's next bytes (the first call's begin at its first byte; there
  // may be none), after `seconds` of the recording were encoded.
  virtual void made(encoder::Format format, std::string_view bytes, double seconds) = 0;
  // The last call. `whole`: the file is complete and every byte of it was
  // given; `samples` (at `sample_rate`) are exactly what it holds. Not
  // whole: the recording went nowhere (a reset, a cancel, a failed start)
  // or its encoding failed; `samples` is then empty.
  virtual void ended(bool whole, std::span<const std::int16_t> samples, int sample_rate) = 0;
};

// Gives `follower` the file of recording `recording` from its first byte
// on: false when that recording is not the one being encoded now (it
// ended, it is recorded as WAV, nothing encodes ahead) or already has a
// follower. Any thread.
bool follow(std::uint64_t recording, std::shared_ptr<Follower> follower);

// Ends recording `recording`'s file at the audio that has arrived so far,
// while the recording goes on (the early upload sends up to the release):
// its follower gets the rest of that file and ended(). The rest of the
// recording is not encoded ahead, so its upload is encoded at the end.
// False when that recording is not being encoded now. Any thread.
bool cut(std::uint64_t recording);

// For tests, before their codecs go: drops the recording in progress and
// the kept encodings, and waits until every worker has ended.
void reset_for_tests();

// How many finished encodings are kept for an upload to take.
inline constexpr std::size_t KEPT = 3;

}  // namespace sayvel::live_encoder
