/*
 * Turns each refused permission into one message that goes into both the warnings and the alerts;
 * with nothing refused both lists stay empty.
 */
#include "core/macos/permissions_mac.h"

namespace sayvel::permissions_mac {

Report report(const Status& status) {
  Report out;
  if (!status.accessibility_trusted) {
    out.warnings.push_back(ACCESSIBILITY_NOT_GRANTED);
    out.alerts.push_back(ACCESSIBILITY_NOT_GRANTED);
  }
  if (status.microphone_denied) {
    out.warnings.push_back(MICROPHONE_DENIED);
    out.alerts.push_back(MICROPHONE_DENIED);
  }
  return out;
}

}  // namespace sayvel::permissions_mac
