// The speech-to-text client: one WAV buffer in, its transcript out, through
// the Groq transcription endpoint or any OpenAI-compatible one (a multipart
// upload; see services.h for how the settings choose). The only service
// client that reports failures to its caller, as one of four types derived
// from TranscriptionError, so the pipeline can tell the user what happened.
//
// May run on several threads at once. Blocks for the exchange (up to 30 s
// to connect plus 30 s for the answer). The requests go through the
// server's kept connections (http::pool_for), which the clean-up on the
// same server shares, so that no connection is set up after the release.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/audio/encoder.h"
#include "core/services/http.h"
#include "core/services/services.h"

namespace sayvel::stt_groq {

inline constexpr http::Timeouts STT_TIMEOUTS{std::chrono::seconds(30), std::chrono::seconds(30)};

class TranscriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The API key is empty; no request was made.
class MissingApiKeyError : public TranscriptionError {
 public:
  MissingApiKeyError() : TranscriptionError("Groq API key is required for transcription") {}
};

// The service could not be reached; what() is the description, tls() the
// TLS cause when that was it.
class ConnectionFailedError : public TranscriptionError {
 public:
  explicit ConnectionFailedError(const std::string& what,
                                 http::TlsProblem tls = http::TlsProblem::none)
      : TranscriptionError(what), tls_(tls) {}
  http::TlsProblem tls() const { return tls_; }

 private:
  http::TlsProblem tls_;
};

// The service answered with a status of 400 or above. `body()` is the
// answer's body, kept only to tell whether the service refused the upload's
// format; it is never shown.
class HttpStatusError : public TranscriptionError {
 public:
  explicit HttpStatusError(int status, const std::string& service = "Groq STT",
                           std::string body = "")
      : TranscriptionError(service + " returned HTTP " + std::to_string(status)),
        status_(status),
        body_(std::move(body)) {}
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  int status_;
  std::string body_;
};

// Anything else: no answer in time, a body that is not a JSON object, a
// "text" that is not a string. what() is the description.
class OtherTranscriptionError : public TranscriptionError {
 public:
  using TranscriptionError::TranscriptionError;
};

// Returns the trimmed transcript (possibly empty). Throws one of the four
// types above.
std::string transcribe(const std::string& wav_bytes, const std::string& api_key,
                       const std::string& language = "en", const std::string& custom_prompt = "");

// The same with other time-outs (tests).
std::string transcribe(const std::string& wav_bytes, const std::string& api_key,
                       const std::string& language, const std::string& custom_prompt,
                       const http::Timeouts& timeouts);

// The same against `service`: its address as written, its model, and its
// key when it has one (none: no Authorization header). Only the Groq
// service refuses to go without a key (MissingApiKeyError); the messages
// say "STT server" instead of "Groq STT" for any other.
//
// The recording goes out in the service's `upload_format` (encoder.h; the
// "file" part's name and type follow it), and the log lines count the bytes
// sent. When it cannot be encoded (a format this build lacks), or the
// service refuses the format (status 415, or 400 whose error names the
// file's format, type, extension or media type), a WARNING that names the
// setting is logged and the same recording goes out once more as WAV.
std::string transcribe(const std::string& wav_bytes, const services::Endpoint& service,
                       const std::string& language, const std::string& custom_prompt,
                       const http::Timeouts& timeouts = STT_TIMEOUTS);

// A transcription whose audio goes out while it is recorded (the
// `stream_upload` setting): the request starts when this is made, on a
// thread of its own, with the same form as transcribe()'s and the "file"
// part's content sent as audio() gives it (chunked transfer coding). WAV
// needs its length up front and is never streamed: `format` is FLAC or
// Opus, and the bytes are that file from its first byte on.
//
// finish() ends the body and waits for the answer. A server that refused a
// body of unknown length (411, or 400 whose error names the length or the
// transfer encoding) gets `whole_wav` once as an ordinary upload
// (transcribe(), with its own fallback to WAV), after a WARNING naming
// `stream_upload`; one that refused the stream's format (as transcribe()
// tells it) gets it once as WAV, after transcribe()'s WARNING. A
// connection that closed without an answer after the body went out is
// that failure, never a second upload. With a WAV `format`, or a Groq
// service without a key, nothing is streamed and finish() is transcribe().
// abandon() gives the request up: its connection is closed, its answer
// ignored, and finish() (waiting, or called later) throws
// OtherTranscriptionError. Destroying the object abandons an unfinished
// stream and never waits for the request's thread.
//
// Threads: audio() from one thread at a time (the encoder's), abandon()
// from any, finish() once, from the run that owns the recording.
class StreamedTranscription {
 public:
  StreamedTranscription(const services::Endpoint& service, encoder::Format format,
                        const std::string& language, const std::string& custom_prompt,
                        const http::Timeouts& timeouts = STT_TIMEOUTS);
  ~StreamedTranscription();
  StreamedTranscription(const StreamedTranscription&) = delete;
  StreamedTranscription& operator=(const StreamedTranscription&) = delete;

  void audio(std::string_view bytes);
  void abandon();
  // The trimmed transcript; throws one of the four types above.
  std::string finish(const std::string& whole_wav);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The time-outs of the request that opens a connection ahead.
inline constexpr http::Timeouts PRECONNECT_TIMEOUTS{std::chrono::seconds(30),
                                                    std::chrono::seconds(5)};

// Makes sure a connection to `service` is open and ready for the next
// transcription, at the start of a dictation. Neither library can open a
// connection that its later requests reuse without sending a request on
// it, so it asks for the server's model list (services::models_url, with
// the transcription's key), at most once per idle spell of the server's
// kept connections (http::IDLE_SPELL) and never for a Groq service without
// a key or an address of another shape. Never throws and logs nothing;
// blocks for that request, so call it on a thread of its own.
void preconnect(const services::Endpoint& service);

}  // namespace sayvel::stt_groq
