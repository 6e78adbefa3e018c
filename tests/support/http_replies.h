// What the test HTTP servers answer: the Reply a test hands a server and
// its short forms, the status line and headers written for it, and the
// JSON bodies of the two Groq answers (a transcription, a chat completion).
// Used by the loopback server (cpp-httplib), the socket server (also under
// wine) and the pipeline benchmark's instant service.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace sayvel::testing {

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // more answer headers
  std::chrono::milliseconds delay{0};                        // before the status line
  bool hang = false;                                         // never answer
  // When not empty, the body is sent chunked, these pieces in turn with
  // `chunk_interval` before each but the first.
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_interval{0};
  // Faults on the wire, which only the socket server (wire::Server) gives:
  std::chrono::milliseconds body_delay{0};  // between the headers and the body
  bool drop = false;                        // close the connection without a word
  bool cut_short = false;                   // headers and half the body, then close
  bool close_after = false;                 // close the connection after answering
  std::string raw;                          // when set, sent as is instead of an answer

  bool wire_fault() const {
    return body_delay.count() > 0 || drop || cut_short || close_after || !raw.empty();
  }
};

// Short forms for the usual answers.
inline Reply answer(int status, std::string body = "{}") {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
inline Reply hang() {
  Reply r;
  r.hang = true;
  return r;
}
inline Reply drop() {
  Reply r;
  r.drop = true;
  return r;
}
inline Reply delayed(std::chrono::milliseconds delay, Reply r = Reply()) {
  r.delay = delay;
  return r;
}
inline Reply chunked(std::vector<std::string> chunks, std::chrono::milliseconds interval) {
  Reply r;
  r.chunks = std::move(chunks);
  r.chunk_interval = interval;
  return r;
}

// The status line and the headers of `r` up to the empty line: its type,
// its own headers, then its length, or chunked transfer when it has
// pieces. The reason phrase is always "Status": clients read the code.
inline std::string reply_head(const Reply& r) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " Status\r\n";
  out += "Content-Type: " + r.content_type + "\r\n";
  for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
  if (r.chunks.empty())
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  else
    out += "Transfer-Encoding: chunked\r\n";
  return out + "\r\n";
}

// The transcription service's answer: {"text": text}.
inline std::string transcription_body(const std::string& text) {
  return nlohmann::json{{"text", text}}.dump();
}

// The chat-completion service's answer, with `content` (any JSON value) as
// the first choice's message; on one line.
inline std::string completion_body(const nlohmann::json& content) {
  return nlohmann::json{
      {"id", "chatcmpl-test"},
      {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}
      .dump();
}

}  // namespace sayvel::testing
