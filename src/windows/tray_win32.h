// The Windows tray (tray::SayvelTray of platform/tray.h): one icon in the
// notification area, identified by its uID on a hidden top-level window
// (so that the shell's "TaskbarCreated" broadcast reaches it and the icon
// comes back after Explorer restarts), version 4, tooltip "Sayvel"; the
// nine-item menu on a right click, its status item recomputed each time
// the menu opens and on every 0.5 s poll; a click on a command item calls
// TrayHooks::on_action (the core's settings commands, Restart and Quit).
// The image is the state's (tray_state::icon_file: appicon.png when idle)
// decoded with WIC at the small-icon size; without appicon.png, a grey
// 64 x 64 image. A failed dictation shows as the icon's balloon
// (notify::failure).
//
// Everything runs on the main thread except the status poller, which only
// reads the two flags and posts the result to the tray's window.
#pragma once

#include <functional>
#include <string>

#include "windows/win32.h"
// After <windows.h>:
#include <shellapi.h>

namespace sayvel::tray_win32 {

// The hidden window that owns the icon and receives its messages. Besides
// the menu's commands it ends the program as Quit does, with a log line
// naming the cause, on WM_CLOSE (taskkill without /F), at the end of the
// Windows session, and on Ctrl+C, Ctrl+Break or the console's closing.
inline constexpr const wchar_t* WINDOW_CLASS = L"SayvelTrayWindow";
inline constexpr UINT ICON_ID = 1;
// The icon's callback message (version 4: LOWORD(lParam) is the event).
inline constexpr UINT CALLBACK_MESSAGE = WM_APP + 1;
// Menu item n (1-based, in the menu's order) has the command id n; a
// WM_COMMAND with that id posted to the window runs the item's action.
inline constexpr UINT FIRST_ITEM_ID = 1;
// The "Start at Login" check item's command id.
inline constexpr UINT START_AT_LOGIN_ID = 0x601;
// The grey stand-in's size.
inline constexpr int FALLBACK_ICON_SIZE = 64;

// The balloon of the running tray's icon: title "Sayvel", `text` (cut to
// the shell's 255 characters), the program's icon. Any thread. False when
// no icon is in the notification area or the shell refused it.
bool show_balloon(const std::string& text);

// Test hook: called after every Shell_NotifyIconW call of the tray (any
// thread) with the message, the data and what the shell answered; empty
// to remove.
using ShellNotifyHook =
    std::function<void(DWORD message, const NOTIFYICONDATAW& data, BOOL result)>;
void set_shell_notify_hook(ShellNotifyHook hook);

}  // namespace sayvel::tray_win32
