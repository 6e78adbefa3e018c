/*
 * Builds the argument list that shows an alert dialog; both inserted strings pass through
 * applescript_escape, so a quote in them cannot end the script's literal early.
 */
#include "core/macos/alert_mac.h"

namespace sayvel::alert_mac {

std::string applescript_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The backslash goes in ahead of the character, so a"b becomes a\"b.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string alert_script(std::string_view message, std::string_view icon_path) {
  return "display dialog \"" + applescript_escape(message) +
         "\" with title \"Sayvel\" with icon file (POSIX file \"" + applescript_escape(icon_path) +
         "\") buttons {\"OK\"} default button \"OK\"";
}

std::vector<std::string> alert_command(std::string_view message, std::string_view icon_path) {
  return {OSASCRIPT, "-e", alert_script(message, icon_path)};
}

}  // namespace sayvel::alert_mac
