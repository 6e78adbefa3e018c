/*
 * Turns a snapshot of the permission answers into text and decisions: a one-line summary, whether
 * to prompt for the microphone, what to warn about once the tap is up, and the alert for a tap
 * that could not be had. Nothing here queries the system or keeps state, so the results follow
 * from the arguments alone; only the microphone answer has an effect, a log line.
 */
#include "core/macos/permissions_mac.h"

#include "core/base/log.h"

namespace sayvel::permissions_mac {

namespace {

const char* microphone_word(Microphone m) {
  switch (m) {
    case Microphone::not_determined:
      return "not determined";
    case Microphone::restricted:
      return "restricted";
    case Microphone::denied:
      return "denied";
    // Leaves the switch for the shared return below, so that every path ends in a return. With no
    // default case, a compiler that checks enum switches can point out a new enumerator.
    case Microphone::authorized:
      break;
  }
  return "granted";
}

const char* granted_word(bool granted) {
  return granted ? "granted" : "not granted";
}

constexpr const char* WHERE_INPUT_MONITORING =
    "System Settings > Privacy & Security > Input Monitoring";
constexpr const char* WHERE_ACCESSIBILITY = "System Settings > Privacy & Security > Accessibility";

}  // namespace

std::string status_line(const Status& status) {
  return std::string("Permissions: Input Monitoring ") + granted_word(status.input_monitoring) +
         ", Accessibility " + granted_word(status.accessibility_trusted) + ", microphone " +
         microphone_word(status.microphone);
}

bool should_request_microphone(const Status& status) {
  return status.microphone == Microphone::not_determined;
}

void microphone_answered(bool granted) {
  const log::Logger& logger = log::get("sayvel");
  if (granted) {
    logger.info(MICROPHONE_GRANTED);
  } else {
    logger.warning(MICROPHONE_DENIED);
  }
}

// Reads only Accessibility and the microphone. Without Accessibility and with the microphone
// denied, both lists get the same two texts in that order; `not_determined` adds nothing, as the
// user has not answered yet.
Report report(const Status& status) {
  Report out;
  auto both = [&out](const char* text) {
    out.warnings.push_back(text);
    out.alerts.push_back(text);
  };
  if (!status.accessibility_trusted) both(ACCESSIBILITY_NOT_GRANTED);
  if (status.microphone == Microphone::denied) both(MICROPHONE_DENIED);
  if (status.microphone == Microphone::restricted) both(MICROPHONE_RESTRICTED);
  return out;
}

std::string tap_failed_alert(TapFailure failure, bool input_monitoring) {
  const std::string again = "Then start Sayvel again.";
  const std::string accessibility =
      std::string("Accessibility, which the paste needs, is beside it in ") + WHERE_ACCESSIBILITY +
      ".";
  // Tested before the permission, so a late listener gets this text whatever `input_monitoring`
  // holds, and the user is not sent to a switch.
  if (failure == TapFailure::late)
    return "Sayvel cannot hear its hotkey: macOS did not set up its keyboard listener in time.\n\n"
           "Quit other programs that watch the keyboard if the Mac is busy. " +
           again;
  if (!input_monitoring)
    return std::string(
               "Sayvel cannot hear its hotkey: it does not have the Input Monitoring "
               "permission.\n\nTurn Sayvel on in ") +
           WHERE_INPUT_MONITORING +
           " (if it is on already, an update made it a new program to macOS: remove it with the "
           "minus button and add it again). " +
           accessibility + "\n\n" + again;
  // Granted, yet refused: the grant belongs to an earlier build (a new
  // signature is a new program to macOS).
  return std::string(
             "Sayvel cannot hear its hotkey: macOS refused its keyboard listener although "
             "Input Monitoring is on.\n\nIn ") +
         WHERE_INPUT_MONITORING + ", remove Sayvel with the minus button and add it again. " +
         accessibility + "\n\n" + again;
}

}  // namespace sayvel::permissions_mac
