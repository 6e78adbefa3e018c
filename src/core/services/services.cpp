#include "core/services/services.h"

#include "core/services/service_url.h"

namespace sayvel::services {

namespace {

// One service's settings over its Groq defaults. A set address that is not
// a string becomes the empty address, which the HTTP back-end refuses,
// rather than a fall-back to Groq with the Groq key.
Endpoint resolve(const config::Settings& config, const std::string& prefix,
                 const std::string& groq_url, const std::string& groq_model) {
  Endpoint e;
  e.groq = !config.is_set(prefix + "_url");
  e.url = e.groq ? groq_url : config.get_string(prefix + "_url");
  e.model = config.is_set(prefix + "_model") ? config.get_string(prefix + "_model") : groq_model;
  if (e.model.empty()) e.model = groq_model;
  if (config.is_set(prefix + "_api_key"))
    e.api_key = config.get_string(prefix + "_api_key");
  else if (e.groq)
    e.api_key = config.get_string("groq_api_key");
  return e;
}

}  // namespace

std::string groq_stt_url() {
  return service_url::groq_base_url() + GROQ_STT_PATH;
}

std::string groq_llm_url() {
  return service_url::groq_base_url() + GROQ_LLM_PATH;
}

Endpoint stt_endpoint(const config::Settings& config) {
  Endpoint e = resolve(config, "stt", groq_stt_url(), GROQ_STT_MODEL);
  // "auto", another value, or one that is not a string: FLAC for Groq,
  // which takes it (the same samples in two thirds of the bytes), WAV for
  // a server of the user's, whose formats are unknown. A build without
  // FLAC sends WAV rather than warn at every dictation.
  if (auto format = encoder::parse_format(config.get_string("upload_format")))
    e.upload_format = *format;
  else
    e.upload_format = e.groq && encoder::available(encoder::Format::flac) ? encoder::Format::flac
                                                                          : encoder::Format::wav;
  return e;
}

std::string models_url(const std::string& transcription_url) {
  const std::string tail = "/audio/transcriptions";
  const std::string url = transcription_url.substr(0, transcription_url.find_first_of("?#"));
  if (url.size() <= tail.size() || url.compare(url.size() - tail.size(), tail.size(), tail) != 0)
    return "";
  return url.substr(0, url.size() - tail.size()) + "/models";
}

Endpoint cleanup_endpoint(const config::Settings& config) {
  return resolve(config, "cleanup", groq_llm_url(), GROQ_LLM_MODEL);
}

bool cleanup_enabled(const config::Settings& config) {
  return !config::is_blank(config.get_or("cleanup_enabled", true));
}

bool uses_groq_key(const config::Settings& config) {
  auto on_groq_key = [&](const std::string& prefix) {
    return !config.is_set(prefix + "_url") && !config.is_set(prefix + "_api_key");
  };
  return on_groq_key("stt") || (cleanup_enabled(config) && on_groq_key("cleanup"));
}

}  // namespace sayvel::services
