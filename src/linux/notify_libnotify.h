// Confirmations as desktop notifications (libnotify). When no notification
// service answers (no session bus, no daemon), the same text is shown as
// an alert of the dialog process instead, so the confirmation is never
// lost.
//
// Callable from any thread; returns without waiting for the user.
#pragma once

#include <string>

namespace sayvel::notify_libnotify {

// Posts a notification: `title` as its summary, the subtitle (when not
// empty) and the message as its body. Returns true when the notification
// service took it, false when the alert was shown instead.
bool notify(const std::string& title, const std::string& subtitle, const std::string& message);

}  // namespace sayvel::notify_libnotify
