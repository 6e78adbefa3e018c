// The platform seam, dialogs area: the dialog operations that the tray's
// three settings commands (core/settings_dialogs) are written over, and
// opening a web address. The commands decide what is asked, stored, logged
// and confirmed; a back-end supplies the dialogs themselves.
#pragma once

#include <string>

#include "core/ui/settings_dialogs.h"

namespace sayvel::dialogs {

// The platform's dialog operations. Each operation blocks its caller (a
// settings command thread of its own, never the main thread) until the
// user has answered; an answer is kept apart from Cancel, and a dialog
// that cannot be shown counts as cancelled, with the reason on standard
// error or in the log. Operations a platform's flow does not use are left
// empty (see settings_dialogs::DialogOps).
settings_dialogs::DialogOps dialog_ops();

}  // namespace sayvel::dialogs

namespace sayvel::browser {

// Opens `url` (an http or https address) in the user's default browser.
// Any thread; returns at once, without waiting for the browser. False,
// with a WARNING logged, when it is not such an address or no browser
// could be started.
bool open_url(const std::string& url);

}  // namespace sayvel::browser
