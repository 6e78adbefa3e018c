// The program's side of the dialog process (sayvel-dialog): the three
// settings dialogs, the alerts and the custom-words confirmation. Each
// dialog gets a private temporary folder (0700) holding the JSON input
// file; the dialog process writes the output file only when the user
// presses Save, so its existence is the answer. The process is killed when
// it runs past the time limit (300 s). Folder and files are removed
// whatever happens.
//
// The dialogs block their caller (a settings command thread, never the
// main thread) until the dialog process has ended. The alerts return at
// once: a background thread waits for their process and cleans up.
// Quitting the tray ends them all (end_all).
// Logs failures under "sayvel.tray".
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/settings_dialogs.h"

namespace sayvel::dialog_client {

// The dialog kinds, as passed to sayvel-dialog.
inline constexpr const char* KIND_API_KEY = "api_key";
inline constexpr const char* KIND_MULTILINE = "multiline";
inline constexpr const char* KIND_TOGGLE = "toggle";
inline constexpr const char* KIND_ALERT = "alert";

inline constexpr std::chrono::seconds DIALOG_TIME_LIMIT{300};

enum class Outcome { saved, cancelled, failed };

struct Result {
  Outcome outcome = Outcome::cancelled;
  std::string output;  // the output file's bytes when saved
  std::string error;   // the failure's description when failed
};

// Runs one dialog process of `kind` with `input` as its input file and an
// output file whose name ends in `output_ext` (".txt" or ".json"). Logs
// nothing.
Result run_dialog(const std::string& kind, const nlohmann::ordered_json& input,
                  const std::string& output_ext);

// The API-key alert (Save / Get Free Key / Cancel) for the stored key.
std::optional<std::string> api_key_dialog(const std::string& current_key);
// The multi-line editor.
std::optional<std::string> prompt_dialog_multiline(const std::string& title,
                                                   const std::string& message,
                                                   const std::string& default_text);
// The editor with the "Enable custom prompt" check box; the text is
// returned as the editor held it (the command trims it).
std::optional<settings_dialogs::PromptAnswer> prompt_dialog_with_toggle(
    const std::string& title, const std::string& message, const std::string& default_text,
    bool enabled);

// An alert with one button; returns at once. A failure to start it goes
// to standard error.
void show_alert(const std::string& title, const std::string& message,
                const std::string& button = "OK");

// Ends every dialog and alert process still open and removes their
// folders, so that none outlives the program (a key saved into an orphaned
// dialog would stay in a temporary file). Their waiting threads then see
// no answer. Called when the tray quits; callable from any thread.
void end_all();

// The dialog operations of the settings commands on Linux: these dialogs,
// libnotify confirmations and the browser.
settings_dialogs::DialogOps linux_dialog_ops();

// The dialog executable: `sayvel-dialog` beside the running executable,
// unless set (tests).
std::string dialog_executable();
void set_dialog_executable(const std::string& path);
// The time limit of a dialog (tests shorten it).
void set_time_limit(std::chrono::milliseconds limit);

}  // namespace sayvel::dialog_client
