// The dialogs of the Linux back-end: the three settings dialogs, the
// alerts and the custom-words confirmation, each shown by the GTK dialog
// process (sayvel-dialog, src/linux/dialog/) through posix/dialog_process,
// and the seam's dialogs::dialog_ops() made of them, libnotify
// confirmations and the browser.
//
// The dialogs block their caller (a settings command thread, never the
// main thread) until the dialog process has ended. The alerts return at
// once: a background thread waits for their process and cleans up.
// Quitting the tray ends them all (dialog_process::end_all). Logs failures
// under "sayvel.tray".
#pragma once

#include <optional>
#include <string>

#include "core/ui/settings_dialogs.h"

namespace sayvel::dialogs_gtk {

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
// The same alert, returning when it is gone: dismissed, ended by end_all,
// or never shown (no display; the reason is in the dialog's log).
void show_alert_and_wait(const std::string& title, const std::string& message);

}  // namespace sayvel::dialogs_gtk
