// The platform seam, notifications area: a dictation that failed is shown
// on the desktop as well as on the console, for the user who started the
// program from a menu or at login and has no console to read. The core
// decides when (core/ui/failure_notice: the setting, one notification per
// 5 s); a back-end only shows one: titled "Sayvel", with the program's
// icon and the failure's text (which never holds key material).
//
// Linux: a libnotify notification; Windows: a balloon of the tray icon
// (Shell_NotifyIconW with NIF_INFO); macOS: UNUserNotificationCenter.
#pragma once

#include <string>

namespace sayvel::notify {

// Shows `text` as a new notification or, with `update`, puts it in place
// of the one shown last (the same notification, where the system has such
// a thing). Any thread; returns without waiting for the user. False when
// nothing could be shown: no notification service, no tray icon,
// notifications refused.
bool failure(const std::string& text, bool update);

}  // namespace sayvel::notify
