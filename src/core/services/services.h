// Which servers the transcription and the clean-up talk to. Either may be
// the Groq service (the default) or any OpenAI-compatible server of the
// user's choice, a local one for offline dictation included. These
// settings are not in DEFAULTS: each is read with its own fallback, so a
// settings file without them behaves exactly as before, and nothing is
// added to the file.
//
// | Setting           | When blank or absent                                  |
// |-------------------|-------------------------------------------------------|
// | `stt_url`         | the Groq transcription endpoint                       |
// | `stt_model`       | GROQ_STT_MODEL                                        |
// | `stt_api_key`     | `groq_api_key` while `stt_url` is blank; else no key  |
// | `cleanup_url`     | the Groq chat-completion endpoint                     |
// | `cleanup_model`   | GROQ_LLM_MODEL                                        |
// | `cleanup_api_key` | `groq_api_key` while `cleanup_url` is blank; else none|
// | `cleanup_enabled` | true (absent); blank values count as false            |
// | `upload_format`   | "auto": "flac" for Groq (when built with FLAC), "wav" |
// |                   | for a named server; or "wav", "flac", "opus", any case|
// | `stream_upload`   | false: the recording is sent after it ends; true: a  |
// |                   | FLAC or Opus recording's file goes out as it is made, |
// |                   | once it has lasted 3 s (core/dictation/upload_stream) |
//
// The Groq key therefore never goes to another server. A server address is
// used exactly as written; the HTTP back-end refuses one without an http://
// or https:// scheme (either case). Pure functions of the settings; any
// thread.
#pragma once

#include <string>

#include "core/audio/encoder.h"
#include "core/settings/config.h"

namespace sayvel::services {

// The Groq service's two endpoints: the base URL (service_url.h) and a
// path each, and the model each runs.
inline constexpr const char* GROQ_STT_PATH = "/openai/v1/audio/transcriptions";
inline constexpr const char* GROQ_STT_MODEL = "whisper-large-v3-turbo";
inline constexpr const char* GROQ_LLM_PATH = "/openai/v1/chat/completions";
inline constexpr const char* GROQ_LLM_MODEL = "llama-3.3-70b-versatile";
std::string groq_stt_url();
std::string groq_llm_url();

struct Endpoint {
  std::string url;
  std::string model;
  // Sent as "Authorization: Bearer <key>"; empty sends no such header.
  std::string api_key;
  // The Groq service: it needs a key, and the messages name it.
  bool groq = true;
  // How the transcription uploads the recording (the clean-up: unused);
  // stt_endpoint() resolves "auto".
  encoder::Format upload_format = encoder::Format::wav;
};

Endpoint stt_endpoint(const config::Settings& config);

// The model list beside an OpenAI-style transcription endpoint (".../v1/
// audio/transcriptions" gives ".../v1/models"): the cheapest request such a
// server answers. Empty for an address of another shape.
std::string models_url(const std::string& transcription_url);
Endpoint cleanup_endpoint(const config::Settings& config);

// `cleanup_enabled`: true when absent.
bool cleanup_enabled(const config::Settings& config);

// True when a service in use would take its key from `groq_api_key`: the
// transcription, or the enabled clean-up, on the Groq service without a key
// of its own. Only then does a missing Groq key deserve a warning.
bool uses_groq_key(const config::Settings& config);

}  // namespace sayvel::services
