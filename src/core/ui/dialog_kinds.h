// The command line of the dialog process (sayvel-dialog), shared by the
// program that starts it (linux/dialogs_gtk) and the process itself:
//
//   sayvel-dialog KIND INPUT OUTPUT
//
// KIND is one of the kinds below. INPUT is a JSON object with "title" (the
// heading), "message" (the text under it), "text" (the field's or editor's
// initial content), for KIND_TOGGLE "enabled" (the check box) and for
// KIND_ALERT "button" (its one button). OUTPUT is written only when the
// user presses Save: the plain text for KIND_API_KEY and KIND_MULTILINE, a
// JSON object {"text", "enabled"} for KIND_TOGGLE.
#pragma once

#include <string_view>

namespace sayvel::dialog_kinds {

// The masked key field with Save, Get Free Key and Cancel.
inline constexpr std::string_view KIND_API_KEY = "api_key";
// The multi-line editor with Save and Cancel.
inline constexpr std::string_view KIND_MULTILINE = "multiline";
// The editor with the "Enable custom prompt" check box.
inline constexpr std::string_view KIND_TOGGLE = "toggle";
// A message with one button; no output.
inline constexpr std::string_view KIND_ALERT = "alert";

// Exit statuses of the dialog process.
inline constexpr int EXIT_ANSWERED = 0;   // any answer, Cancel included
inline constexpr int EXIT_FAILED = 1;     // no display, or the answer could not be written
inline constexpr int EXIT_BAD_INPUT = 2;  // bad arguments, unreadable input, unknown kind

}  // namespace sayvel::dialog_kinds
