// The speech-to-text client: one WAV buffer in, its transcript out, through
// the Groq transcription endpoint or any OpenAI-compatible one (a multipart
// upload; see services.h for how the settings choose). The only service
// client that reports failures to its caller, as one of four types derived
// from TranscriptionError, so the pipeline can tell the user what happened.
//
// Stateless; may run on several threads at once. Blocks for the exchange
// (up to 30 s to connect plus 30 s for the answer); each call opens its own
// connection.
#pragma once

#include <stdexcept>
#include <string>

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

// The service could not be reached; what() is the description.
class ConnectionFailedError : public TranscriptionError {
 public:
  using TranscriptionError::TranscriptionError;
};

// The service answered with a status of 400 or above.
class HttpStatusError : public TranscriptionError {
 public:
  explicit HttpStatusError(int status, const std::string& service = "Groq STT")
      : TranscriptionError(service + " returned HTTP " + std::to_string(status)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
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
std::string transcribe(const std::string& wav_bytes, const services::Endpoint& service,
                       const std::string& language, const std::string& custom_prompt,
                       const http::Timeouts& timeouts = STT_TIMEOUTS);

}  // namespace sayvel::stt_groq
