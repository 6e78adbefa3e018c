// The transcript clean-up client: sends a transcript of more than three
// words to a Groq-hosted chat model, or to any OpenAI-compatible chat
// server (services.h), with a clean-up system prompt (or the user's own)
// and returns the answer. Never fails towards its caller: on
// any failure the transcript comes back unchanged and one WARNING is
// logged.
//
// May run on several threads at once. Blocks for the exchange (up to 15 s
// to connect plus 15 s for the answer). Requests go through the server's
// kept connections (http::pool_for), which the transcription on the same
// server shares, so the clean-up finds the connection the transcription
// just used, and concurrent calls never share a connection.
#pragma once

#include <string>

#include "core/services/http.h"
#include "core/services/services.h"

namespace sayvel::llm_cleanup {

inline constexpr http::Timeouts CLEANUP_TIMEOUTS{std::chrono::seconds(15),
                                                 std::chrono::seconds(15)};

// The default system prompt (618 characters, ten lines).
extern const std::string CLEANUP_PROMPT;

// `custom_prompt` empty or white space only selects CLEANUP_PROMPT.
std::string cleanup(const std::string& text, const std::string& api_key,
                    const std::string& custom_prompt = "");

// The same with other time-outs (tests).
std::string cleanup(const std::string& text, const std::string& api_key,
                    const std::string& custom_prompt, const http::Timeouts& timeouts);

// The same against `service`: its address as written, its model, and its
// key when it has one (none: no Authorization header). Only the Groq
// service is skipped for want of a key; the messages say "clean-up server"
// instead of "Groq" for any other.
std::string cleanup(const std::string& text, const services::Endpoint& service,
                    const std::string& custom_prompt = "",
                    const http::Timeouts& timeouts = CLEANUP_TIMEOUTS);

}  // namespace sayvel::llm_cleanup
