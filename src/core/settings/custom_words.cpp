/*
 * Both overloads trim the words, drop the empty ones and hand the rest to join, which makes the
 * sentence.
 */
#include "core/settings/custom_words.h"

#include "core/base/text.h"

namespace sayvel::custom_words {

namespace {

// Relies on the callers to pass no empty entries, since an empty `prompt` marks the first one.
// "Qt" and "X11" give "Qt, X11."
std::string join(const std::vector<std::string>& entries) {
  std::string prompt;
  for (const auto& entry : entries) {
    if (!prompt.empty()) prompt += ", ";
    prompt += entry;
  }
  if (!prompt.empty()) prompt += ".";
  return prompt;
}

}  // namespace

std::string build_prompt(const std::optional<std::vector<std::string>>& words) {
  if (!words) return {};
  std::vector<std::string> kept;
  for (const auto& word : *words) {
    std::string trimmed = text::trim(word);
    if (!trimmed.empty()) kept.push_back(std::move(trimmed));
  }
  return join(kept);
}

std::string build_prompt(const nlohmann::ordered_json& words) {
  if (!words.is_array()) return {};
  std::vector<std::string> kept;
  for (const auto& word : words) {
    // Tested first because get_ref throws on another type.
    if (!word.is_string()) continue;
    std::string trimmed = text::trim(word.get_ref<const std::string&>());
    if (!trimmed.empty()) kept.push_back(std::move(trimmed));
  }
  return join(kept);
}

}  // namespace sayvel::custom_words
