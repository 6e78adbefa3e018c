/*
 * Carries out the tray's three settings commands. Each run_* reads the stored value, hands it to a
 * dialog from DialogOps, cleans the answer, writes it through save_setting, and only then updates
 * the shared settings, logs and confirms. A missing dialog operation or an empty answer ends the
 * command with nothing changed. The trimming, masking, joining and splitting helpers hold no
 * state, and start_command gives a blocking command its own thread.
 */
#include "core/ui/settings_dialogs.h"

#include <cstdio>
#include <exception>
#include <thread>

#include "core/base/log.h"
#include "core/base/threads.h"
#include "core/ui/ui_text.h"

namespace sayvel::settings_dialogs {

namespace {

const log::Logger& logger() {
  return log::get("sayvel.tray");
}

constexpr const char* WHITE_SPACE = " \t\r\n\v\f";

config::SaveResult save_setting(const DialogOps& ops, const std::string& key,
                                const config::Json& value) {
  return ops.save ? ops.save(key, value) : config::save_config_key(key, value);
}

// In place of the confirmation, when the file was not written.
void report_failure(const DialogOps& ops, const config::SaveResult& result) {
  if (ops.alert)
    ops.alert(ui_text::APP_NAME, ui_text::save_failed_message(result.error), ui_text::BUTTON_OK);
}

// Confirmations are optional: calling an empty std::function would throw std::bad_function_call
// after the setting was already saved.
void confirm_alert(const DialogOps& ops, const std::string& title, const std::string& message,
                   const std::string& button) {
  if (ops.alert) ops.alert(title, message, button);
}

void confirm_notify(const DialogOps& ops, const std::string& message) {
  if (ops.notify) ops.notify(ui_text::APP_NAME, "", message);
}

}  // namespace

// Once a first non-blank character is found, a last one must exist too, so only the first search
// needs the npos test. For " ab " first is 1 and last is 2, giving a length of 2.
std::string trim(const std::string& text) {
  auto first = text.find_first_not_of(WHITE_SPACE);
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(WHITE_SPACE);
  return text.substr(first, last - first + 1);
}

bool key_present(const std::string& key) {
  return !trim(key).empty();
}

// Sizes count bytes of the untrimmed value. The 16 characters "abcdefghijklmnop" become
// "abcdefgh...mnop".
std::string mask_key(const std::string& key) {
  if (key_present(key) && key.size() > 12)
    return key.substr(0, 8) + "..." + key.substr(key.size() - 4);
  return key;
}

// A value that is not an array gives an empty text. An entry that is not a string is shown as its
// JSON, so a stored 7 appears as "7" and comes back from split_custom_words as a string.
std::string join_custom_words(const config::Json& words) {
  std::string out;
  if (!words.is_array()) return out;
  for (const auto& word : words) {
    if (!out.empty()) out += ", ";
    out += word.is_string() ? word.get<std::string>() : word.dump();
  }
  return out;
}

// The loop handles the piece after the last comma before it stops. "foo, bar,," is cut at starts
// 0, 4, 9 and 10, and gives "foo" and "bar"; the last start equals the text's length, which substr
// accepts and answers with an empty piece.
std::vector<std::string> split_custom_words(const std::string& answer) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (true) {
    auto comma = answer.find(',', start);
    auto piece =
        trim(answer.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) words.push_back(std::move(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return words;
}

void run_api_key(Platform platform, config::Settings& config, const DialogOps& ops) {
  const std::string current = config.get_string("groq_api_key");
  std::optional<std::string> answer;
  if (platform == Platform::windows) {
    // A stored key of white space alone counts as absent, so the user gets the no-key message and
    // the browser question.
    const bool present = key_present(current);
    const std::string message = ui_text::api_key_message(platform, present, mask_key(current));
    // The order of the tests matters: the question appears only without a key, and the browser
    // opens only after OK. Declining still leads on to the entry dialog.
    if (!present && ops.ask_ok_cancel &&
        ops.ask_ok_cancel(ui_text::API_KEY_TITLE, ui_text::API_KEY_BROWSER_QUESTION) &&
        ops.open_browser)
      ops.open_browser(ui_text::keys_url());
    if (ops.ask_string) answer = ops.ask_string(ui_text::API_KEY_TITLE, message, "");
  } else if (ops.api_key_dialog) {
    answer = ops.api_key_dialog(current);
  }
  if (!answer) return;
  const std::string key = trim(*answer);
  // Blank input means no change here; this command cannot remove a stored key.
  if (key.empty()) return;

  if (auto saved = save_setting(ops, "groq_api_key", key); !saved)
    return report_failure(ops, saved);
  config.set("groq_api_key", key);
  logger().info("Groq API key updated");
  if (platform == Platform::windows)
    confirm_alert(ops, ui_text::APP_NAME, ui_text::API_KEY_SAVED, ui_text::BUTTON_OK);
  else
    confirm_notify(ops, ui_text::API_KEY_SAVED);
}

void run_custom_words(Platform platform, config::Settings& config, const DialogOps& ops) {
  const std::string joined =
      join_custom_words(config.get_or("custom_words", config::Json::array()));
  if (!ops.multiline) return;
  auto answer =
      ops.multiline(ui_text::CUSTOM_WORDS_TITLE, ui_text::custom_words_message(platform), joined);
  if (!answer) return;

  // A blank answer is valid here, unlike in run_api_key: it splits into no words and stores an
  // empty list, which is how the user clears the words.
  const auto words = split_custom_words(*answer);
  config::Json list = config::Json::array();
  for (const auto& word : words) list.push_back(word);
  if (auto saved = save_setting(ops, "custom_words", list); !saved)
    return report_failure(ops, saved);
  config.set("custom_words", list);
  logger().info("Custom words updated: " + std::to_string(words.size()) + " words");
  const std::string button =
      platform == Platform::windows ? ui_text::BUTTON_OK : ui_text::CUSTOM_WORDS_SAVED_BUTTON;
  confirm_alert(ops, ui_text::custom_words_saved_title(platform),
                ui_text::custom_words_saved_message(words.size()), button);
}

void run_custom_prompt(Platform platform, config::Settings& config, const DialogOps& ops) {
  // Read before the dialog opens, because this value is also what goes back into the file if the
  // second write fails.
  const std::string prompt = config.get_string("custom_prompt");
  const bool enabled = config.is_set("custom_prompt_enabled");
  if (!ops.with_toggle) return;
  auto answer = ops.with_toggle(ui_text::CUSTOM_PROMPT_TITLE, ui_text::CUSTOM_PROMPT_MESSAGE,
                                prompt, enabled);
  if (!answer) return;
  // Windows keeps the editor's text as it is; the dialog process's answer
  // is trimmed.
  const std::string text = platform == Platform::windows ? answer->text : trim(answer->text);

  // The prompt and its switch are two separate writes. If this first one fails, nothing has
  // reached the file and there is nothing to put back.
  if (auto saved = save_setting(ops, "custom_prompt", text); !saved)
    return report_failure(ops, saved);
  if (auto saved = save_setting(ops, "custom_prompt_enabled", answer->enabled); !saved) {
    // The prompt reached the file: put the earlier one back, so that the
    // file holds the earlier pair as the message says.
    save_setting(ops, "custom_prompt", prompt);
    return report_failure(ops, saved);
  }
  // Both shared settings change only after both writes succeeded, so neither failure path has
  // anything to undo in memory.
  config.set("custom_prompt", text);
  config.set("custom_prompt_enabled", answer->enabled);
  const char* state = ui_text::prompt_state_word(answer->enabled);
  logger().info(std::string("Custom prompt updated (") + state + ")");
  const std::string message = ui_text::custom_prompt_saved_message(answer->enabled);
  if (platform == Platform::windows)
    confirm_alert(ops, ui_text::APP_NAME, message, ui_text::BUTTON_OK);
  else
    confirm_notify(ops, message);
}

// The command moves into the thread's closure and so outlives this call, but whatever it captured
// by reference must live until it ends, since the caller gets no handle to wait on. The catches
// keep an exception from leaving the thread's function; the second one takes thrown values that
// are not std::exception.
void start_command(std::function<void()> command) {
  threads::start_detached([command = std::move(command)] {
    try {
      command();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Sayvel: settings command failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Sayvel: settings command failed\n");
    }
  });
}

}  // namespace sayvel::settings_dialogs
