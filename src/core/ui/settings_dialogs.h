// The three settings commands of the tray (API key, custom words, custom
// prompt) as flows over the platform's dialog operations, plus the pure
// pieces they are built from: key masking, joining and splitting custom
// words. The flows decide what is asked, stored, logged and confirmed; the
// back-end only supplies the dialogs, the browser and the confirmations.
//
// Each `run_*` blocks its caller for as long as the dialogs take, so the
// tray calls it on a background thread of its own (start_command). Logs
// under "sayvel.tray". Never logs the key.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/platform_kind.h"
#include "core/settings/config.h"

namespace sayvel::settings_dialogs {

// True when `key` is not empty after trimming white space.
bool key_present(const std::string& key);
// Longer than 12 characters: the first 8, "..." and the last 4; otherwise
// the whole value. Works on the stored value untrimmed.
std::string mask_key(const std::string& key);

// White space trimmed at both ends (space, tab, CR, LF, VT, FF).
std::string trim(const std::string& text);

// The stored words joined with ", ".
std::string join_custom_words(const config::Json& words);
// Split at every comma, each piece trimmed, empty pieces dropped; order,
// duplicates and line breaks inside a piece are kept.
std::vector<std::string> split_custom_words(const std::string& answer);

struct PromptAnswer {
  std::string text;
  bool enabled = false;
};

// What a platform supplies. An operation that is not needed on a platform
// may stay empty (Windows has no api_key_dialog, macOS no ask_*).
struct DialogOps {
  // Windows: message boxes and toolkit dialogs; each blocks.
  std::function<bool(const std::string& title, const std::string& message)> ask_ok_cancel;
  std::function<std::optional<std::string>(const std::string& title, const std::string& message,
                                           const std::string& initial)>
      ask_string;
  // macOS and Linux: the dialog process's API-key alert; gets the stored key.
  std::function<std::optional<std::string>(const std::string& current_key)> api_key_dialog;
  // Both: the multi-line editor, and the editor with the check box.
  std::function<std::optional<std::string>(const std::string& title, const std::string& message,
                                           const std::string& initial)>
      multiline;
  std::function<std::optional<PromptAnswer>(const std::string& title, const std::string& message,
                                            const std::string& initial, bool enabled)>
      with_toggle;
  // Confirmations. Windows uses alert for all of them; macOS and Linux use
  // notify for the key and the prompt and alert for the words.
  std::function<void(const std::string& title, const std::string& message,
                     const std::string& button)>
      alert;
  std::function<void(const std::string& title, const std::string& subtitle,
                     const std::string& message)>
      notify;
  std::function<void(const std::string& url)> open_browser;
  // Writes one setting to the file; config::save_config_key by default.
  std::function<config::SaveResult(const std::string& key, const config::Json& value)> save;
};

// Each command writes the file first and changes the shared settings only
// when the write succeeded; a failed write shows, in place of the
// confirmation, an alert titled "Sayvel" with ui_text::save_failed_message
// (every flavour), and logs nothing beyond the writer's ERROR line.

void run_api_key(Platform platform, config::Settings& config, const DialogOps& ops);
void run_custom_words(Platform platform, config::Settings& config, const DialogOps& ops);
void run_custom_prompt(Platform platform, config::Settings& config, const DialogOps& ops);

// Runs `command` on a new background thread and returns at once. A failure
// escaping the command is reported on standard error; the thread ends.
void start_command(std::function<void()> command);

}  // namespace sayvel::settings_dialogs
