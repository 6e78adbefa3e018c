// The texts the user interface shows, for every platform flavour: the tray
// menu, the settings dialogs' titles and messages, and their confirmations.
// Linux shows the macOS texts (three full stops, ASCII apostrophes). The
// back-ends take every visible string from here so that the flavours are
// tested side by side on one machine.
//
// Pure functions and constants; callable from any thread.
#pragma once

#include <string>
#include <vector>

#include "core/base/platform_kind.h"

namespace sayvel::ui_text {

// What a menu item does when clicked.
enum class MenuAction { none, api_key, custom_words, custom_prompt, restart, quit };

enum class MenuItemKind {
  text,    // plain text (the version), does nothing
  status,  // the status label, replaced as the state changes
  separator,
  command,  // runs `action`
};

struct MenuItem {
  MenuItemKind kind;
  std::string text;  // empty for separators
  MenuAction action = MenuAction::none;
  bool enabled = false;
};

// The nine entries of the tray menu, in order. The status entry starts as
// "Ready"; Windows recomputes it at every refresh.
std::vector<MenuItem> menu_items(Platform platform);

// ---- The tray's optional entries ----
// Entries after the settings commands, each only when the tray has the
// hooks it needs, so that without them the menu is exactly the nine items.
enum class ExtraItem {
  recent,          // a submenu of the newest dictations
  retry_last,      // a command
  start_at_login,  // a check item
};

struct ExtraMenuItem {
  ExtraItem item;
  const char* text;
};

// Which of the tray's hooks for these entries are set.
struct ExtraHooks {
  bool recent_texts = false;
  bool on_recent = false;
  bool retry_last = false;
  bool start_at_login = false;
  bool set_start_at_login = false;
};

// The entry the optional ones follow.
inline constexpr MenuAction EXTRA_ITEMS_AFTER = MenuAction::custom_prompt;

// The optional entries to show, in order: "Recent" with both of its hooks,
// "Retry Last Dictation" with its one, "Start at Login" with both of its
// hooks.
std::vector<ExtraMenuItem> extra_menu_items(Platform platform, const ExtraHooks& hooks);

// The Recent submenu's one greyed entry while no dictation has a text.
inline constexpr const char* RECENT_NONE_YET = "(none yet)";

// The tray icon's name and tooltip, the alerts' and notifications' title.
inline constexpr const char* APP_NAME = "Sayvel";

// GROQ_KEYS_URL, and the address shown in texts: the URL without its scheme.
std::string keys_url();
std::string keys_console_address();

// ---- API key ----
inline constexpr const char* API_KEY_TITLE = "Groq API Key";
// Windows only: asked before the key dialog when no key is stored.
inline constexpr const char* API_KEY_BROWSER_QUESTION = "Open browser to get a free Groq API key?";
// "Current key: {masked}..." when a key is present, the platform's
// no-key text otherwise. `masked` is ignored without a key.
std::string api_key_message(Platform platform, bool key_present, const std::string& masked);
// The placeholder of the dialog's key field: Groq's key prefix and an ellipsis.
inline constexpr const char* API_KEY_PLACEHOLDER = "gsk_\u2026";
inline constexpr const char* API_KEY_SAVED = "API key saved!";

// ---- Custom words ----
inline constexpr const char* CUSTOM_WORDS_TITLE = "Custom Words";
std::string custom_words_message(Platform platform);
// Windows "Saved", macOS and Linux "Saved!".
std::string custom_words_saved_title(Platform platform);
// "{count} custom words saved."
std::string custom_words_saved_message(std::size_t count);
// macOS and Linux: the confirmation alert's single button.
inline constexpr const char* CUSTOM_WORDS_SAVED_BUTTON = "Got it";

// ---- Custom prompt ----
inline constexpr const char* CUSTOM_PROMPT_TITLE = "Custom Prompt";
inline constexpr const char* CUSTOM_PROMPT_MESSAGE =
    "Enter a custom prompt for text cleanup.\n"
    "When disabled, the default cleanup prompt is used (fix grammar, remove filler).";
inline constexpr const char* CUSTOM_PROMPT_CHECKBOX = "Enable custom prompt";
// "enabled" or "disabled".
const char* prompt_state_word(bool enabled);
// "Custom prompt {state}!"
std::string custom_prompt_saved_message(bool enabled);

// ---- A save that did not happen ----
// Shown in place of a confirmation (the settings commands) and by the
// wizard's key screen, in an alert titled APP_NAME: "Could not save the
// setting — {reason}. Your earlier settings are unchanged." A reason
// that already ends in a full stop gets no second one.
std::string save_failed_message(const std::string& reason);

// ---- The dialogs' buttons ----
inline constexpr const char* BUTTON_SAVE = "Save";
inline constexpr const char* BUTTON_CANCEL = "Cancel";
inline constexpr const char* BUTTON_GET_FREE_KEY = "Get Free Key";
inline constexpr const char* BUTTON_OK = "OK";

}  // namespace sayvel::ui_text
