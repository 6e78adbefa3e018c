/*
 * Posts a text as a one-field JSON object and reduces whatever happens to true or false. The
 * longer send_remote() does the work, and exceptions from building or sending the request end
 * there as a warning. The one piece of shared state is an atomic flag that limits the plain-text
 * warning to once per process, until reset_plaintext_warning() clears it.
 */
#include "core/services/remote.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/base/log.h"

namespace sayvel::remote {

namespace {

const log::Logger& logger() {
  return log::get("sayvel.remote");
}

// Set by the first send to an address that is not https.
std::atomic<bool> g_warned_plaintext{false};

}  // namespace

bool send_remote(const std::string& text, const std::string& url, const std::string& api_key) {
  return send_remote(text, url, api_key, REMOTE_TIMEOUTS);
}

bool send_remote(const std::string& text, const std::string& url, const std::string& api_key,
                 const http::Timeouts& timeouts) {
  // The flag is exchanged last, so empty and https addresses do not use up the warning, and of
  // several threads arriving together just one sees the old false and logs.
  if (!url.empty() && url.rfind("https://", 0) != 0 && !g_warned_plaintext.exchange(true))
    logger().warning("Remote URL is not HTTPS \u2014 text sent in plaintext over the network");

  try {
    http::Request request;
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    if (!api_key.empty()) request.headers.emplace_back("X-API-Key", api_key);
    request.body = nlohmann::json{{"text", text}}.dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace);
    request.timeouts = timeouts;
    const http::Response response = http::send(request);
    // Other success codes, 204 for instance, count as not delivered.
    if (response.status == 200) {
      logger().info("Text sent to remote receiver");
      return true;
    }
    logger().warning("Remote receiver returned " + std::to_string(response.status));
  } catch (const std::exception& e) {
    logger().warning(std::string("Remote receiver unreachable (") + e.what() + ")");
  }
  return false;
}

void reset_plaintext_warning() {
  g_warned_plaintext.store(false);
}

}  // namespace sayvel::remote
