// Opening a web address in the user's default browser with xdg-open. The
// opener is started as a process of its own that inherits no descriptor of
// ours (no lock file, no X connection, no log; its standard streams are
// /dev/null), and is reaped on a background thread, so the caller never
// waits for the browser.
#pragma once

#include <string>

namespace sayvel::linux_browser {

// Any thread; returns at once. False, with a WARNING logged, when `url` is
// not an http(s) address or xdg-open could not be started.
bool open_url(const std::string& url);

}  // namespace sayvel::linux_browser
