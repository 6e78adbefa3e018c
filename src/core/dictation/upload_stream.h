// The streamed upload (`stream_upload`): a recording's transcription
// request starts while the user is still speaking, once STREAM_AFTER
// seconds of it are encoded, and its body is the recording's FLAC or Opus
// file sent as the encoder makes it (live_encoder::follow). WAV is never
// streamed: the live encoder makes nothing ahead for it.
//
// A stream belongs to its recording (recorder::RecordingId): it is begun at
// the press that starts the recording and taken by the run that stops it.
// A recording that goes nowhere (a cancel, a reset, a stalled recording
// dropped, a failed start) abandons its stream by itself; the run abandons
// it when the recording ends too short or silent. A lock changes nothing:
// the recording and its stream go on. The run hands the whole WAV over at
// the end; a stream that never started (a recording shorter than
// STREAM_AFTER) or whose encoding failed gives way to the ordinary upload
// of that WAV, so no path loses words.
//
// Threads: begin() on the key thread; the encoding's bytes arrive on the
// recording's encoder thread; take(), find() and every member of Stream
// from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio/encoder.h"
#include "core/audio/live_encoder.h"

namespace sayvel::upload_stream {

// How much of a recording is encoded before its request starts, seconds.
inline constexpr double STREAM_AFTER = 3.0;

// The request a stream feeds (stt_groq::StreamedTranscription in the
// product): made when the stream starts, then audio() as the bytes are
// made, then finish() with the whole recording as WAV for the answer, or
// abandon(). audio() comes from one thread at a time, abandon() from any.
class Transcription {
 public:
  virtual ~Transcription() = default;
  virtual void audio(std::string_view bytes) = 0;
  virtual void abandon() = 0;
  // The transcript; throws the failures of stt_groq.h.
  virtual std::string finish(const std::string& whole_wav) = 0;
};

// Makes the request for a file in `format`; must not block (the request
// runs on a thread of its own). May throw: the stream then never starts.
using Start = std::function<std::unique_ptr<Transcription>(encoder::Format format)>;

class Stream : public live_encoder::Follower {
 public:
  Stream(std::uint64_t recording, Start start);

  // The transcript of the recording, whose whole WAV is `wav`: the
  // stream's answer when it started and its file is complete, otherwise
  // `ordinary(wav)` (the stream is then given up). Waits for the last bytes
  // of the file, which come soon after the recording's stop.
  std::string transcribe(const std::string& wav,
                         const std::function<std::string(const std::string&)>& ordinary);

  // Ends the file at the audio recorded so far while the recording goes
  // on (the early upload, at the release) and waits for its last bytes:
  // the WAV of exactly the samples it holds, for transcribe(). Nothing when
  // the stream had not started (it then never does) or was given up.
  std::optional<std::string> cut();

  // Gives the request up: its answer is of no use. Nothing happens to a
  // request whose answer has already come.
  void abandon();
  bool abandoned() const;
  // The request has been made.
  bool started() const;

  // live_encoder::Follower, on the encoder's thread.
  void made(encoder::Format format, std::string_view bytes, double seconds) override;
  void ended(bool whole, std::span<const std::int16_t> samples, int sample_rate) override;

 private:
  const std::uint64_t recording_;
  const Start start_;
  mutable std::mutex mutex_;
  std::condition_variable ended_cv_;
  // Guarded by `mutex_`.
  std::shared_ptr<Transcription> request_;
  std::string pending_;  // the bytes made before the start
  bool never_start_ = false;
  bool abandoned_ = false;
  bool ended_ = false, whole_ = false;
  bool cut_ = false;
  std::optional<std::string> cut_wav_;
  enum class Answer { none, waiting, came } answer_ = Answer::none;
};

// Called at the press that started recording `recording`: follows its
// encoding (when it is encoded ahead, in FLAC or Opus) for a stream that
// `start` makes once STREAM_AFTER seconds are encoded. Nothing when the
// recording is not encoded ahead.
void begin(std::uint64_t recording, Start start);

// The stream of `recording`, taken out (the run that stops it); nullptr
// when it has none.
std::shared_ptr<Stream> take(std::uint64_t recording);
// The same, left in place (the early upload at the release).
std::shared_ptr<Stream> find(std::uint64_t recording);

}  // namespace sayvel::upload_stream
