// Where the Groq service lives: the build's default base URL
// (SAYVEL_DEFAULT_GROQ_BASE_URL), replaced at run time by the environment
// variable GROQ_BASE_URL when it is set and not empty, so tests and
// self-hosted compatible servers can stand in. Only the scheme, host and
// port come from it; the clients append their own paths. Any thread.
#pragma once

#include <string>

namespace sayvel::service_url {

// The base URL without a trailing slash, e.g. "https://api.groq.com".
std::string groq_base_url();

}  // namespace sayvel::service_url
