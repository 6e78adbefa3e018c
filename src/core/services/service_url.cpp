/*
 * Picks the Groq base address and strips its trailing slashes, because the paths appended to it
 * begin with one.
 */
#include "core/services/service_url.h"

#include "core/base/sys.h"

namespace sayvel::service_url {

std::string groq_base_url() {
  std::string base = SAYVEL_DEFAULT_GROQ_BASE_URL;
  if (auto env = sys::get_env("GROQ_BASE_URL"); env && !env->empty()) base = *env;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace sayvel::service_url
