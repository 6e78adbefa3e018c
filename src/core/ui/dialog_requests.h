// The settings dialogs of the macOS flavour (which Linux shows too) as
// requests to the dialog process and readings of its answer: the input
// file's members in order, the output file's ending, how the answer is
// read, and the error line of each dialog. Running the process is the
// runner's (posix/dialog_process).
//
// Each call blocks for as long as the runner does; any thread but the
// main one. Logs failures under "sayvel.tray"; never logs the key.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/ui/settings_dialogs.h"

namespace sayvel::dialog_requests {

struct Reply {
  enum class Outcome { saved, cancelled, failed } outcome = Outcome::cancelled;
  std::string output;  // the output file's bytes when saved
  std::string error;   // the failure's description when failed
};

// Runs the dialog process of `kind` with `input` (the input file's bytes)
// and an output file ending in `output_ext`.
using Runner = std::function<Reply(const std::string& kind, const std::string& input,
                                   const std::string& output_ext)>;

// "title" "Groq API Key", the key message for the stored key, "text" empty;
// the answer is the output's text. "API key dialog failed: ..." on failure.
std::optional<std::string> api_key_dialog(const Runner& run, const std::string& current_key);

// "title", "message", "text"; the answer is the output's text.
// "Multiline dialog failed: ..." on failure.
std::optional<std::string> prompt_dialog_multiline(const Runner& run, const std::string& title,
                                                   const std::string& message,
                                                   const std::string& default_text);

// "title", "message", "text", "enabled"; the answer is the output's JSON
// "text" and "enabled", the text as the editor held it (the command trims
// it). An output that cannot be read is a failure:
// "Custom prompt dialog failed: unreadable answer: ...".
std::optional<settings_dialogs::PromptAnswer> prompt_dialog_with_toggle(
    const Runner& run, const std::string& title, const std::string& message,
    const std::string& default_text, bool enabled);

}  // namespace sayvel::dialog_requests
