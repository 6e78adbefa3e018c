// Remote-desktop identity: the fixed tables of remote-desktop clients of
// every platform (Windows executable names, macOS bundle identifiers, X11
// window classes) and the matching that tells from a front window's
// identity whether a remote-desktop client has the focus. The back-ends
// only read the identity from the OS (src/windows, src/macos,
// src/linux/focus_x11) and hand it here.
//
// Pure code: no state, safe on any thread at once. A browser counts only
// when its window title names a remote-desktop session, so the title is
// asked for lazily, through a callable, and only for a browser.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sayvel::remote_detect {

// Windows: executable file names, lower case.
extern const std::vector<std::string> REMOTE_DESKTOP_EXECUTABLES;
extern const std::vector<std::string> BROWSER_EXECUTABLES;
// macOS: bundle identifiers, compared exactly (case included).
extern const std::vector<std::string> REMOTE_DESKTOP_BUNDLES;
extern const std::vector<std::string> BROWSER_BUNDLES;
// Linux: WM_CLASS instance or class names, lower case.
extern const std::vector<std::string> REMOTE_DESKTOP_WM_CLASSES;
extern const std::vector<std::string> BROWSER_WM_CLASSES;
// Every platform: lower-case keywords of a remote session's browser title.
extern const std::vector<std::string> BROWSER_REMOTE_KEYWORDS;

// ASCII lower case (the table entries and the keyword are ASCII).
std::string to_lower(std::string_view text);

// Whether `title`, lower-cased, contains a keyword.
bool title_has_remote_keyword(std::string_view title);

// `exe_name`: the bytes of the process's base name as read from the OS;
// they are cut at the first zero byte, decoded as UTF-8 dropping every byte
// that does not decode, and lower-cased here. `title` gives the foreground
// window's title and is called only for a browser.
bool is_remote_windows(std::string_view exe_name, const std::function<std::string()>& title);

// `bundle_id` of the frontmost application (empty when it has none);
// `browser_has_remote_title` is called only for a browser bundle.
bool is_remote_macos(std::string_view bundle_id,
                     const std::function<bool()>& browser_has_remote_title);

// The two WM_CLASS strings of the active window (either may be empty);
// `title` is called only for a browser class.
bool is_remote_linux(std::string_view instance, std::string_view class_name,
                     const std::function<std::string()>& title);

}  // namespace sayvel::remote_detect
