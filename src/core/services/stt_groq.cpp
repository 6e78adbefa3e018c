/*
 * Turns a recording into text by posting it as a multipart form to a transcription server and
 * reading the JSON answer. The transcribe() overloads all end in the one that takes an Endpoint,
 * which compresses the recording if asked and falls back to WAV when the encoding fails or the
 * server refuses the format. StreamedTranscription sends the same form while the recording is
 * still being made: a detached thread runs the request, and finish() closes the body, waits for
 * the result in the shared State and resends only after a refusal of length or format. Both ways,
 * and preconnect(), use the server's process-wide pool, so a connection opened early can serve the
 * later upload.
 */
#include "core/services/stt_groq.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "core/audio/encoder.h"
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
  // An object without "text" counts as an empty transcript, not as an error; a "text" that is null
  // or a number throws below.
  if (it == answer.end()) return {};
  if (!it->is_string())
    throw OtherTranscriptionError("\"text\" in " + service + " answer is " + json::type_name(*it) +
                                  ", not a string");
  // Cleaned where it arrives, once: the console, the log, the history, the
  // clipboard and the paste all get the same text, and none of it can
  // drive a terminal.
  return text::trim(text::strip_controls(it->get_ref<const std::string&>()));
}

}  // namespace

std::string transcribe(const std::string& wav_bytes, const std::string& api_key,
                       const std::string& language, const std::string& custom_prompt) {
  return transcribe(wav_bytes, api_key, language, custom_prompt, STT_TIMEOUTS);
}

std::string transcribe(const std::string& wav_bytes, const std::string& api_key,
                       const std::string& language, const std::string& custom_prompt,
                       const http::Timeouts& timeouts) {
  // The initializer stops before upload_format, which keeps its default of wav, so callers of this
  // overload skip the encoding and the format retry. The service is marked as Groq, so an empty
  // key throws MissingApiKeyError.
  return transcribe(
      wav_bytes,
      services::Endpoint{services::groq_stt_url(), services::GROQ_STT_MODEL, api_key, true},
      language, custom_prompt, timeouts);
}

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The error text of an answer: the "message" of an OpenAI-style
// {"error": {"message": ...}}, an "error", "message" or "detail" that is a
// string, or the body itself when it is none of these.
std::string error_text(const std::string& body) {
  try {
    const json::Json answer = json::parse(body);
    if (answer.is_object()) {
      std::string text;
      // The space after each string keeps the last word of one field from merging with the first
      // of the next: {"error": {"message": "bad type"}, "detail": "x"} gives "bad type x ".
      auto add = [&](const json::Json& object, const char* name) {
        auto it = object.find(name);
        if (it != object.end() && it->is_string()) text += it->get_ref<const std::string&>() + " ";
      };
      auto error = answer.find("error");
      if (error != answer.end() && error->is_object()) add(*error, "message");
      // Adds nothing when "error" was the object handled above, because add() takes strings only.
      add(answer, "error");
      add(answer, "message");
      add(answer, "detail");
      // Empty for an object that holds none of these strings, so the refusal tests find no word in
      // it; the raw body is used only when it is not JSON or not an object.
      return text;
    }
  } catch (const json::ParseError&) {
  }
  return body;
}

// 415, or a 400 whose error names the upload's format, type, extension or
// media type (or an audio format by name): the format, not the request,
// was refused. Any other 400 ("model not found", "prompt is too long") is
// the request's fault, which WAV would not mend.
bool refuses_format(const HttpStatusError& e) {
  if (e.status() == 415) return true;
  if (e.status() != 400) return false;
  static const std::set<std::string> WORDS = {
      "format", "formats", "type", "types", "extension", "extensions", "mime",
      "media",  "codec",   "wav",  "flac",  "opus",      "ogg",        "mp3",
      "mp4",    "m4a",     "mpeg", "mpga",  "webm"};
  const std::string text = lower(error_text(e.body()));
  std::string word;
  // Runs one step past the end, where a space stands in for the next character, so that a word
  // ending the text is tested too: in "unsupported file type", "type" is looked up at i == 21.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word += c;
    } else {
      // Whole words are compared, so "information" does not match "format", while "content-type"
      // is split at the hyphen and matches "type".
      if (WORDS.count(word)) return true;
      word.clear();
    }
  }
  return false;
}

// Makes one exchange and never retries; its callers choose the fallback from the exception type.
// Only an HTTP status of 400 or more leaves as HttpStatusError, the one type that can lead to a
// second upload.
std::string send_upload(const encoder::Upload& upload, const services::Endpoint& service,
                        const std::string& name, const std::string& language,
                        const std::string& custom_prompt, const http::Timeouts& timeouts) {
  logger().info("Sending " + std::to_string(upload.bytes.size()) + " bytes to " + name +
                " (model=" + service.model + ", lang=" + language + ")");

  http::Request request;
  request.url = service.url;
  if (!service.api_key.empty()) request.headers = {{"Authorization", "Bearer " + service.api_key}};
  request.parts = {{"model", service.model, "", ""},
                   {"language", language, "", ""},
                   {"response_format", "json", "", ""}};
  if (!custom_prompt.empty()) request.parts.push_back({"prompt", custom_prompt, "", ""});
  request.parts.push_back({"file", upload.bytes, upload.filename, upload.content_type});
  request.timeouts = timeouts;

  http::Response response;
  // ConnectError derives from Error, so it has to be caught first; otherwise an unreachable server
  // would be reported as an ordinary failure and its TLS cause lost.
  try {
    response = http::pool_for(service.url).send(request);
  } catch (const http::ConnectError& e) {
    throw ConnectionFailedError(e.what(), e.tls());
  } catch (const http::Error& e) {
    throw OtherTranscriptionError(e.what());
  }
  // The answer's body goes along only for a compressed upload, where refuses_format() reads it;
  // after a refused WAV there is no other format to try.
  if (response.status >= 400)
    throw HttpStatusError(response.status, name,
                          upload.format == encoder::Format::wav ? "" : std::move(response.body));
  // A redirect is not followed, and its body is not the transcript.
  if (response.status >= 300 || response.status < 200)
    throw OtherTranscriptionError(name + " answered HTTP " + std::to_string(response.status) +
                                  ", not a transcript");

  std::string transcript = parse_text(response.body, name);
  logger().info("Transcription: " + std::to_string(upload.bytes.size()) + " bytes in -> " +
                std::to_string(text::count(transcript)) + " chars out");
  return transcript;
}

}  // namespace

std::string transcribe(const std::string& wav_bytes, const services::Endpoint& service,
                       const std::string& language, const std::string& custom_prompt,
                       const http::Timeouts& timeouts) {
  // Checked before any encoding or network work. Another server may run without a key, and then no
  // Authorization header is sent.
  if (service.groq && service.api_key.empty()) throw MissingApiKeyError();
  const std::string name = service.groq ? "Groq STT" : "STT server";
  if (service.upload_format != encoder::Format::wav) {
    const std::string format = encoder::format_name(service.upload_format);
    // Stays empty when the encoder throws, which leads straight to the WAV upload at the end.
    std::optional<encoder::Upload> upload;
    try {
      upload = encoder::encode(wav_bytes, service.upload_format);
    } catch (const encoder::EncodeError& e) {
      logger().warning("upload_format \"" + format + "\" cannot be used (" + e.what() +
                       ") \u2014 sending WAV");
    }
    if (upload) {
      // Only a refusal of the format is followed by a second upload: a 415 leads to WAV, while a
      // 400 saying "model not found" is rethrown. Connection failures and unusable answers are not
      // caught here, so a recording the server may already have processed is not sent twice.
      try {
        return send_upload(*upload, service, name, language, custom_prompt, timeouts);
      } catch (const HttpStatusError& e) {
        if (!refuses_format(e)) throw;
        logger().warning(name + " refused the " + format + " upload (HTTP " +
                         std::to_string(e.status()) +
                         ") \u2014 sending WAV; set upload_format to \"wav\" for this server");
      }
    }
  }
  return send_upload(encoder::wav_upload(wav_bytes), service, name, language, custom_prompt,
                     timeouts);
}

namespace {

// 411, or a 400 whose error names the request's length or its transfer
// coding: the server will not take a body of unknown length.
bool refuses_length(const HttpStatusError& e) {
  if (e.status() == 411) return true;
  if (e.status() != 400) return false;
  const std::string text = lower(error_text(e.body()));
  // Searched as substrings rather than word by word, since these terms contain hyphens and spaces.
  // The text is in lower case by now, so "Content-Length" matches as well.
  for (const char* words : {"content-length", "content length", "length required", "chunked",
                            "transfer-encoding", "transfer encoding"})
    if (text.find(words) != std::string::npos) return true;
  return false;
}

}  // namespace

// Owned jointly by the StreamedTranscription and its request thread, so either may end first. The
// fields up to `tail` are set before the thread starts and not changed afterwards; the mutex
// guards the flags, the response and the error.
struct StreamedTranscription::State {
  services::Endpoint service;
  encoder::Format format = encoder::Format::wav;
  std::string name;
  std::string language;
  std::string custom_prompt;
  http::Timeouts timeouts;
  // None when nothing is streamed (a WAV, or no key): finish() then makes
  // an ordinary upload.
  std::shared_ptr<http::BodyStream> body;
  std::size_t head_size = 0;  // the form's text before the audio
  std::string tail;           // and after it

  std::mutex mutex;
  std::condition_variable changed;
  // Set once, by the request thread, together with `response` and `error`; after that the thread
  // no longer touches them.
  bool done = false;
  bool abandoned = false;
  // Makes finish() a one-time call: a second one throws instead of writing the tail again.
  bool finishing = false;
  http::Response response;
  std::exception_ptr error;
};

StreamedTranscription::StreamedTranscription(const services::Endpoint& service,
                                             encoder::Format format, const std::string& language,
                                             const std::string& custom_prompt,
                                             const http::Timeouts& timeouts)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.service = service;
  s.name = service.groq ? "Groq STT" : "STT server";
  s.language = language;
  s.custom_prompt = custom_prompt;
  s.timeouts = timeouts;
  // Leaves `body` null, so audio() drops its bytes and finish() calls transcribe(), which throws
  // MissingApiKeyError for a keyless Groq service.
  if (format == encoder::Format::wav || (service.groq && service.api_key.empty())) return;

  s.format = format;
  // The form of transcribe(), its file part's content sent as it comes,
  // named as encoder::encode() names the file.
  const bool flac = format == encoder::Format::flac;
  std::vector<http::Part> parts = {{"model", service.model, "", ""},
                                   {"language", language, "", ""},
                                   {"response_format", "json", "", ""}};
  if (!custom_prompt.empty()) parts.push_back({"prompt", custom_prompt, "", ""});
  parts.push_back(
      {"file", "", flac ? "audio.flac" : "audio.opus", flac ? "audio/flac" : "audio/ogg"});
  const std::string boundary = http::new_boundary(parts);
  // The file part is the last one, hence the index. Head, audio and tail joined together form the
  // complete multipart body.
  auto [head, tail] = http::multipart_around(parts, parts.size() - 1, boundary);
  s.head_size = head.size();
  s.tail = std::move(tail);
  s.body = std::make_shared<http::BodyStream>();
  // Written before the thread starts and before audio() can be called, so the form's text always
  // comes ahead of the recording.
  s.body->write(head);

  http::Request request;
  request.url = service.url;
  if (!service.api_key.empty()) request.headers = {{"Authorization", "Bearer " + service.api_key}};
  // With a stream the back-end does not build the form, so the header must name the same boundary
  // that head and tail were made with.
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  request.stream = s.body;
  request.timeouts = timeouts;
  // The thread holds the state: the object may go first.
  std::thread([state = state_, request = std::move(request)] {
    http::Response response;
    std::exception_ptr error;
    // An exception that left the thread's function would terminate the process, so whatever is
    // thrown is stored for finish() to rethrow.
    try {
      response = http::pool_for(request.url).send(request);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(state->mutex);
    state->response = std::move(response);
    state->error = error;
    state->done = true;
    state->changed.notify_all();
  }).detach();
}

StreamedTranscription::~StreamedTranscription() {
  abandon();
}

// The bytes go out as they are appended, so they must be the encoded file in order, in the format
// given to the constructor. Once the body is finished or abandoned they are ignored.
void StreamedTranscription::audio(std::string_view bytes) {
  if (state_->body) state_->body->write(bytes);
}

void StreamedTranscription::abandon() {
  {
    // Wakes a finish() that waits on another thread, which then throws unless the answer is
    // already in.
    std::lock_guard lock(state_->mutex);
    state_->abandoned = true;
    state_->changed.notify_all();
  }
  // Ignored once the body is finished: that answer is then ignored.
  if (state_->body) state_->body->abandon();
}

std::string StreamedTranscription::finish(const std::string& whole_wav) {
  State& s = *state_;
  if (!s.body) return transcribe(whole_wav, s.service, s.language, s.custom_prompt, s.timeouts);
  {
    std::lock_guard lock(s.mutex);
    if (s.abandoned || s.finishing) throw OtherTranscriptionError(http::ABANDONED_TEXT);
    s.finishing = true;
  }
  // Taken before the tail is written, so that only audio is counted: with a head of 500 bytes and
  // 20500 written, it is 20000.
  const std::size_t audio_bytes = s.body->written() - s.head_size;
  auto whole = [&] {
    return transcribe(whole_wav, s.service, s.language, s.custom_prompt, s.timeouts);
  };
  logger().info("Sending " + std::to_string(audio_bytes) + " bytes to " + s.name +
                " (model=" + s.service.model + ", lang=" + s.language + ")");
  // The tail has to precede finish(), because the stream ignores writes after it.
  s.body->write(s.tail);
  s.body->finish();
  {
    std::unique_lock lock(s.mutex);
    // Returns at once when the server answered before the body was complete. There is no time
    // limit here: the wait relies on the request thread, whose send() ends with an answer, a
    // failure or a time-out.
    s.changed.wait(lock, [&] { return s.done || s.abandoned; });
    if (!s.done) throw OtherTranscriptionError(http::ABANDONED_TEXT);
  }
  try {
    // Rethrown only to sort it by type; an exception that is not an http::Error reaches the caller
    // unchanged.
    if (s.error) std::rethrow_exception(s.error);
  } catch (const http::ConnectError& e) {
    throw ConnectionFailedError(e.what(), e.tls());
  } catch (const http::Error& e) {
    // A hang-up after the whole body went out among them: the server may
    // have done the work, so nothing is sent again.
    throw OtherTranscriptionError(e.what());
  }
  // Read without the lock: `done` was seen under the mutex, and the thread writes nothing after
  // setting it.
  const http::Response& response = s.response;
  if (response.status >= 400) {
    const HttpStatusError refused(response.status, s.name, response.body);
    // Tested before the format, so a 400 that mentions both "chunked" and "type" resends the whole
    // recording in the service's upload format, and transcribe() can still fall back to WAV from
    // there.
    if (refuses_length(refused)) {
      logger().warning(s.name + " refused a streamed upload (HTTP " +
                       std::to_string(response.status) +
                       ") \u2014 sending the whole recording; set stream_upload to false if this "
                       "server never takes one");
      return whole();
    }
    if (refuses_format(refused)) {
      logger().warning(s.name + " refused the " + encoder::format_name(s.format) +
                       " upload (HTTP " + std::to_string(response.status) +
                       ") \u2014 sending WAV; set upload_format to \"wav\" for this server");
      // Goes directly to send_upload(), since transcribe() could try the refused format again.
      return send_upload(encoder::wav_upload(whole_wav), s.service, s.name, s.language,
                         s.custom_prompt, s.timeouts);
    }
    throw refused;
  }
  if (response.status >= 300 || response.status < 200)
    throw OtherTranscriptionError(s.name + " answered HTTP " + std::to_string(response.status) +
                                  ", not a transcript");
  std::string transcript = parse_text(response.body, s.name);
  logger().info("Transcription: " + std::to_string(audio_bytes) + " bytes in -> " +
                std::to_string(text::count(transcript)) + " chars out");
  return transcript;
}

void preconnect(const services::Endpoint& service) {
  // Without its key the Groq upload throws before it sends anything, so an open connection would
  // serve nobody.
  if (service.groq && service.api_key.empty()) return;
  http::Request probe;
  probe.method = "GET";
  // An address ending in "/v1/audio/transcriptions" is probed at "/v1/models"; one of another
  // shape gives an empty URL and no probe is sent.
  probe.url = services::models_url(service.url);
  if (probe.url.empty()) return;
  if (!service.api_key.empty()) probe.headers = {{"Authorization", "Bearer " + service.api_key}};
  probe.timeouts = PRECONNECT_TIMEOUTS;
  try {
    // The pool is looked up by the transcription address, the same lookup the upload makes. warm()
    // blocks until the probe is answered or fails, so this call can take as long as
    // PRECONNECT_TIMEOUTS allows.
    http::pool_for(service.url).warm(probe);
  } catch (...) {
    // The transcription meets the same server and reports what it finds.
  }
}

}  // namespace sayvel::stt_groq
