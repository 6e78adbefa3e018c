// The Windows dialogs of the settings commands: the two message boxes and
// three small Win32 windows (the masked key entry, the multi-line editor
// and the editor with the "Enable custom prompt" check box). Each window
// runs on a new thread of its own, with its own message loop, while the
// caller (a settings command thread) waits for the answer; the loop takes
// Return and Escape before the focused control does. An answer is kept
// apart from Cancel (std::nullopt); a window that cannot be created is
// reported on standard error and counts as cancelled.
//
// Sizes are client areas in 96-DPI pixels, scaled for the monitor's DPI.
// The editors show line feeds as line breaks and give back the user's text
// with line feeds, never one added at the end.
#pragma once

#include <optional>
#include <string>

#include "core/ui/settings_dialogs.h"

namespace sayvel::dialogs_win32 {

// Window classes and control ids, for finding and driving the dialogs.
inline constexpr const wchar_t* INPUT_CLASS = L"SayvelInputDialog";
inline constexpr const wchar_t* EDITOR_CLASS = L"SayvelEditorDialog";
inline constexpr int ID_MESSAGE = 100;
inline constexpr int ID_ENTRY = 101;
inline constexpr int ID_EDITOR = 102;
inline constexpr int ID_CHECK = 103;
inline constexpr int ID_OK = 110;      // the key entry's OK
inline constexpr int ID_SAVE = 111;    // the editors' Save
inline constexpr int ID_CANCEL = 112;  // every Cancel

// Client sizes of the editors, 96-DPI pixels.
inline constexpr int EDITOR_WIDTH = 520;
inline constexpr int EDITOR_HEIGHT = 320;
inline constexpr int TOGGLE_EDITOR_HEIGHT = 360;
inline constexpr int MESSAGE_WRAP = 480;
inline constexpr int MARGIN = 12;

// MessageBoxW styles.
inline constexpr unsigned ALERT_STYLE = 0x40040;      // MB_OK | MB_ICONINFORMATION | MB_TOPMOST
inline constexpr unsigned OK_CANCEL_STYLE = 0x40021;  // MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST

// Blocks until the user dismisses the box; on the calling thread.
void show_alert(const std::string& title, const std::string& message);
bool ask_ok_cancel(const std::string& title, const std::string& message);

// Each blocks its caller until the dialog's own thread has ended.
std::optional<std::string> ask_string(const std::string& title, const std::string& message,
                                      const std::string& initial);
std::optional<std::string> ask_text_multiline(const std::string& title, const std::string& message,
                                              const std::string& initial);
std::optional<settings_dialogs::PromptAnswer> ask_text_multiline_with_checkbox(
    const std::string& title, const std::string& message, const std::string& initial, bool enabled);

}  // namespace sayvel::dialogs_win32
