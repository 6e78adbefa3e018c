// Placeholder until the settings land.
#include "core/config.h"

namespace sayvel::config {
const Json DEFAULTS = Json::object();
// Null, false, a numeric zero (0 or 0.0) and an empty array or object are blank; true is not.
bool is_blank(const Json& v) {
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v == 0) ||
         ((v.is_string() || v.is_array() || v.is_object()) && v.empty());
}
// Hands out a copy made under the mutex, so the caller's value stays unchanged when replace()
// swaps the settings.
std::optional<Json> Settings::get(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return *it;
}
// A missing name and a blank value both give false.
bool Settings::is_set(const std::string& name) const {
  auto v = get(name);
  return v && !is_blank(*v);
}
void Settings::replace(Json object) {
  std::lock_guard lock(mutex_);
  values_ = std::move(object);
}
Json load_config(const std::optional<std::string>&) { return DEFAULTS; }
std::set<int> resolve_hotkey_codes(const Settings&, Platform) { return {}; }
std::set<int> resolve_lock_keycodes(const Settings&, Platform) { return {}; }
}  // namespace sayvel::config
