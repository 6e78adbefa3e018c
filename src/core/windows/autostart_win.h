// Start at login on Windows: a value named "Sayvel" under the user's Run
// key (HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run),
// which the shell reads at each login, holding the executable's path in
// double quotes (an unquoted path with spaces would be read as a program
// and its arguments). The value's presence is the setting, so the
// settings file is not involved. The uninstaller removes the same value
// (packaging/windows/sayvel.nsi).
//
// Pure data and functions; any thread. The registry calls are in
// src/windows/autostart_win32.cpp.
#pragma once

#include <string>

namespace sayvel::autostart_win {

inline constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* VALUE_NAME = "Sayvel";

// The value's data for `executable`: the path in double quotes. The
// console twin (sayvel.com) names its windowed twin beside it
// (sayvel.exe): at login the program must open no console window.
std::string run_value(const std::string& executable);

}  // namespace sayvel::autostart_win
