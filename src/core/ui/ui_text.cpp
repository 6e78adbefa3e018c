/*
 * Builds the visible texts that depend on the platform, a count, a key or a failure reason.
 * menu_items lays out the fixed tray menu, extra_menu_items the optional entries, and the rest
 * fill in dialog and confirmation messages. Nothing is kept between calls.
 */
#include "core/ui/ui_text.h"

namespace sayvel::ui_text {

std::vector<MenuItem> menu_items(Platform platform) {
  const std::string version = std::string(VERSION);
  // Windows ends the settings items in the one-character ellipsis.
  const std::string dots = platform == Platform::windows ? "\u2026" : "...";
  auto command = [](std::string text, MenuAction action) {
    return MenuItem{MenuItemKind::command, std::move(text), action, true};
  };
  const MenuItem separator{MenuItemKind::separator, "", MenuAction::none, false};
  std::vector<MenuItem> items;
  // The version line stands first on Windows and just before Restart elsewhere. Both ways add up
  // to nine entries: 2 + 1 + 3 + 1 + 2 on Windows, 1 + 1 + 3 + 1 + 1 + 2 elsewhere.
  if (platform == Platform::windows) {
    items.push_back({MenuItemKind::text, "Sayvel v" + version, MenuAction::none, false});
    items.push_back({MenuItemKind::status, "Ready", MenuAction::none, false});
  } else {
    items.push_back({MenuItemKind::status, "Ready", MenuAction::none, false});
  }
  items.push_back(separator);
  items.push_back(command("Groq API Key" + dots, MenuAction::api_key));
  items.push_back(command("Custom Words" + dots, MenuAction::custom_words));
  items.push_back(command("Custom Prompt" + dots, MenuAction::custom_prompt));
  items.push_back(separator);
  if (platform != Platform::windows)
    items.push_back({MenuItemKind::text, "About Sayvel v" + version, MenuAction::none, false});
  items.push_back(command("Restart", MenuAction::restart));
  items.push_back(command("Quit", MenuAction::quit));
  return items;
}

// The platform plays no part in the choice. One hook of a pair is not enough: with recent_texts
// and retry_last set but on_recent not, the result is "Retry Last Dictation" alone.
std::vector<ExtraMenuItem> extra_menu_items(Platform, const ExtraHooks& hooks) {
  std::vector<ExtraMenuItem> items;
  if (hooks.recent_texts && hooks.on_recent) items.push_back({ExtraItem::recent, "Recent"});
  if (hooks.retry_last) items.push_back({ExtraItem::retry_last, "Retry Last Dictation"});
  if (hooks.start_at_login && hooks.set_start_at_login)
    items.push_back({ExtraItem::start_at_login, "Start at Login"});
  return items;
}

std::string keys_url() {
  return SAYVEL_GROQ_KEYS_URL;
}

std::string keys_console_address() {
  std::string url = keys_url();
  auto scheme = url.find("://");
  return scheme == std::string::npos ? url : url.substr(scheme + 3);
}

// The key test comes first, so the platform matters only when there is no key. The caller masks
// the key; this function inserts `masked` as it gets it.
std::string api_key_message(Platform platform, bool key_present, const std::string& masked) {
  if (key_present)
    return "Current key: " + masked + "\n\nPaste a new key to replace it, or cancel.";
  if (platform == Platform::windows)
    return "You need a Groq API key to use Sayvel.\n\nClick OK, then paste your key. "
           "If you don't have one, cancel and visit " +
           keys_console_address() + " to get a free key.";
  return "You need a Groq API key to use Sayvel.\n\nClick \"Get Free Key\" to sign up "
         "(takes 30 seconds, no credit card), then paste your key below.";
}

std::string custom_words_message(Platform platform) {
  if (platform == Platform::windows)
    return "Enter custom words (comma-separated).\n"
           "These help the transcriber recognise domain-specific terms.";
  return "Enter custom words (comma-separated).\n"
         "These help Whisper recognise domain-specific terms.";
}

std::string custom_words_saved_title(Platform platform) {
  return platform == Platform::windows ? "Saved" : "Saved!";
}

std::string custom_words_saved_message(std::size_t count) {
  return std::to_string(count) + " custom words saved.";
}

const char* prompt_state_word(bool enabled) {
  return enabled ? "enabled" : "disabled";
}

std::string custom_prompt_saved_message(bool enabled) {
  return std::string("Custom prompt ") + prompt_state_word(enabled) + "!";
}

std::string save_failed_message(const std::string& reason) {
  std::string out = "Could not save the setting \u2014 " + reason;
  // The fixed opening means there is always a last character to look at, even with an empty
  // reason. "disk full" and "disk full." both end up with one full stop before the closing
  // sentence.
  if (out.back() != '.') out += '.';
  return out + " Your earlier settings are unchanged.";
}

}  // namespace sayvel::ui_text
