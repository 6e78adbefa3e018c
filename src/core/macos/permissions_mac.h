// What the macOS program says about the permissions a Mac asks the user
// for: the listen-only event tap needs Input Monitoring (a refused tap
// ends the program, in the run loop), the synthetic Cmd+V needs
// Accessibility, the recorder needs the microphone. The run loop asks the
// system before the tap (src/app/run_loop_macos.cpp, through the event-tap
// seam) and again once the tap is up (src/macos/session_cocoa.mm); here is
// what follows from the answers.
//
// Pure functions, except `microphone_answered`, which logs; any thread.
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
// Restricted: the user cannot allow it (a configuration profile or Screen
// Time decides), so the text does not send them to the switch.
inline constexpr const char* MICROPHONE_RESTRICTED =
    "Microphone access is restricted on this Mac \u2014 a configuration profile or Screen Time "
    "keeps Sayvel from recording; ask whoever manages this Mac to allow it.";
inline constexpr const char* MICROPHONE_GRANTED = "Microphone access granted";
// Logged at WARNING before the tap when the system says Input Monitoring
// is not granted, after its prompt has been asked for.
inline constexpr const char* INPUT_MONITORING_NOT_GRANTED =
    "Input Monitoring permission is not granted \u2014 macOS has been asked for it; Sayvel "
    "hears its hotkey only once it is on in System Settings > Privacy & Security > Input "
    "Monitoring";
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

// The capture device's authorisation for audio, as AVFoundation answers.
enum class Microphone { not_determined, restricted, denied, authorized };

struct Status {
  bool input_monitoring = true;
  bool accessibility_trusted = true;
  Microphone microphone = Microphone::authorized;
};

// The one INFO line at start with all three states: "Permissions: Input
// Monitoring granted, Accessibility not granted, microphone not determined".
std::string status_line(const Status& status);

// Whether the microphone prompt is to be asked for now (it has never been
// answered), so that it comes before the first dictation, not in it.
bool should_request_microphone(const Status& status);

// Logs the user's answer to the microphone prompt: INFO MICROPHONE_GRANTED
// or WARNING MICROPHONE_DENIED. Any thread (AVFoundation answers on one of
// its own).
void microphone_answered(bool granted);

struct Report {
  std::vector<std::string> warnings;  // WARNING lines
  std::vector<std::string> alerts;    // each shown once, in its own alert
};

// Once the tap is up: what is missing for the paste and the recording.
Report report(const Status& status);

// Why the run loop is about to end the program: no event tap.
enum class TapFailure {
  refused,  // the system refused the tap
  late,     // the event-tap thread did not report within its wait
};

// The alert shown before the program ends for want of an event tap
// (a process of its own, so it stays open after the exit): which
// permission is missing, where to grant it, and that Sayvel must be started
// again. `input_monitoring` is what the system said after the request.
std::string tap_failed_alert(TapFailure failure, bool input_monitoring);

}  // namespace sayvel::permissions_mac
