#include "core/services/stt_groq.h"

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/settings/json.h"

namespace sayvel::stt_groq {

namespace {

const log::Logger& logger() {
  return log::get("sayvel.stt_groq");
}

// The position alone: the parser's own text would quote what the server
// sent.
std::string parse_text(const std::string& body, const std::string& service) {
  json::Json answer;
  try {
    answer = json::parse(body);
  } catch (const json::ParseError& e) {
    throw OtherTranscriptionError(service + " answer was not valid JSON at " + e.position());
  }
  if (!answer.is_object()) throw OtherTranscriptionError(service + " answer is not a JSON object");
  auto it = answer.find("text");
  if (it == answer.end()) return {};
  if (!it->is_string())
    throw OtherTranscriptionError("\"text\" in " + service + " answer is " + json::type_name(*it) +
                                  ", not a string");
  return text::trim(it->get_ref<const std::string&>());
}

}  // namespace

std::string transcribe(const std::string& wav_bytes, const std::string& api_key,
                       const std::string& language, const std::string& custom_prompt) {
  return transcribe(wav_bytes, api_key, language, custom_prompt, STT_TIMEOUTS);
}

std::string transcribe(const std::string& wav_bytes, const std::string& api_key,
                       const std::string& language, const std::string& custom_prompt,
                       const http::Timeouts& timeouts) {
  return transcribe(
      wav_bytes,
      services::Endpoint{services::groq_stt_url(), services::GROQ_STT_MODEL, api_key, true},
      language, custom_prompt, timeouts);
}

std::string transcribe(const std::string& wav_bytes, const services::Endpoint& service,
                       const std::string& language, const std::string& custom_prompt,
                       const http::Timeouts& timeouts) {
  if (service.groq && service.api_key.empty()) throw MissingApiKeyError();
  const std::string name = service.groq ? "Groq STT" : "STT server";
  logger().info("Sending " + std::to_string(wav_bytes.size()) + " bytes to " + name +
                " (model=" + service.model + ", lang=" + language + ")");

  http::Request request;
  request.url = service.url;
  if (!service.api_key.empty()) request.headers = {{"Authorization", "Bearer " + service.api_key}};
  request.parts = {{"model", service.model, "", ""},
                   {"language", language, "", ""},
                   {"response_format", "json", "", ""}};
  if (!custom_prompt.empty()) request.parts.push_back({"prompt", custom_prompt, "", ""});
  request.parts.push_back({"file", wav_bytes, "audio.wav", "audio/wav"});
  request.timeouts = timeouts;

  http::Response response;
  try {
    response = http::send(request);
  } catch (const http::ConnectError& e) {
    throw ConnectionFailedError(e.what());
  } catch (const http::Error& e) {
    throw OtherTranscriptionError(e.what());
  }
  if (response.status >= 400) throw HttpStatusError(response.status, name);

  std::string transcript = parse_text(response.body, name);
  logger().info("Transcription: " + std::to_string(wav_bytes.size()) + " bytes in -> " +
                std::to_string(text::count(transcript)) + " chars out");
  return transcript;
}

}  // namespace sayvel::stt_groq
