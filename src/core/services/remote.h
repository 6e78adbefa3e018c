// The remote receiver client: hands a finished text over HTTP to the
// receiver program on a remote machine (POST {"text": ...} to the
// configured address, "X-API-Key" when a key is set). Never fails towards
// its caller: false means the text was not delivered and should be pasted
// locally.
//
// May be called from any thread. Blocks for the exchange (up to 3 s to
// connect plus 3 s for the answer); every send uses a new connection.
#pragma once

#include <string>

#include "core/services/http.h"

namespace sayvel::remote {

inline constexpr http::Timeouts REMOTE_TIMEOUTS{std::chrono::seconds(3), std::chrono::seconds(3)};

// True only when the receiver answered 200.
bool send_remote(const std::string& text, const std::string& url, const std::string& api_key = "");

// The same with other time-outs (tests).
bool send_remote(const std::string& text, const std::string& url, const std::string& api_key,
                 const http::Timeouts& timeouts);

// Test hook: forget that the plain-text warning was given.
void reset_plaintext_warning();

}  // namespace sayvel::remote
