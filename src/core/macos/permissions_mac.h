// What the macOS program says about the permissions a Mac asks the user
// for: the listen-only event tap needs Input Monitoring (a refused tap
// ends the program, in the run loop), the synthetic Cmd+V needs
// Accessibility, the recorder needs the microphone. The back-end asks the
// system (src/macos/session_cocoa.mm, once, after the tap is up); here is
// what follows from the answers.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace sayvel::permissions_mac {

inline constexpr const char* ACCESSIBILITY_NOT_GRANTED =
    "Accessibility permission is not granted \u2014 Sayvel can record but cannot paste. "
    "Grant it in System Settings > Privacy & Security > Accessibility.";
inline constexpr const char* MICROPHONE_DENIED =
    "Microphone access is denied \u2014 allow Sayvel in System Settings > Privacy & Security > "
    "Microphone.";
// Started from a terminal, the program is that terminal's child: the
// system asks for, and keeps, the permissions under the terminal's name.
// Logged at start in development mode, before the tap is tried.
inline constexpr const char* DEVELOPMENT_PERMISSIONS =
    "Development mode \u2014 Input Monitoring, Accessibility and the microphone are granted to "
    "the terminal that started Sayvel, not to Sayvel itself";
// Why a paste is not made while Accessibility is not granted (the system
// would drop the synthetic keys without a word): the text is left on the
// clipboard, and the failure that the pipeline reports says this.
inline constexpr const char* PASTE_NOT_TRUSTED =
    "Accessibility permission is not granted, so Cmd+V cannot be sent";

struct Status {
  bool accessibility_trusted = true;
  bool microphone_denied = false;
};

struct Report {
  std::vector<std::string> warnings;  // WARNING lines
  std::vector<std::string> alerts;    // each shown once, in its own alert
};

Report report(const Status& status);

}  // namespace sayvel::permissions_mac
