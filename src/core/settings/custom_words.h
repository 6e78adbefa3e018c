// The vocabulary prompt that biases recognition towards the user's words:
// the words in their stored order, joined by ", " and closed with ".".
// Pure functions, any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sayvel::custom_words {

// Entries that are empty or white space only are skipped, the others
// trimmed. No words left gives the empty text.
std::string build_prompt(const std::optional<std::vector<std::string>>& words = std::nullopt);

// The same for the setting's JSON value: null or anything that is not an
// array gives the empty text, and array entries that are not strings are
// skipped like empty ones.
std::string build_prompt(const nlohmann::ordered_json& words);

}  // namespace sayvel::custom_words
