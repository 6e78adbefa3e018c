// The macOS alerts (no microphone, no API key) as the command line of
// osascript: an AppleScript `display dialog` with the title "Sayvel", the
// program's icon and one OK button. The back-end starts the tool without
// waiting for it (src/macos/session_cocoa.mm).
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sayvel::alert_mac {

inline constexpr const char* OSASCRIPT = "/usr/bin/osascript";

// `text` with every backslash and double quotation mark escaped by a
// backslash, so that it reads back as itself inside an AppleScript string.
std::string applescript_escape(std::string_view text);

// display dialog "<message>" with title "Sayvel" with icon file (POSIX file
// "<icon_path>") buttons {"OK"} default button "OK"; the message keeps its
// line feeds.
std::string alert_script(std::string_view message, std::string_view icon_path);

// osascript -e <the script>.
std::vector<std::string> alert_command(std::string_view message, std::string_view icon_path);

}  // namespace sayvel::alert_mac
