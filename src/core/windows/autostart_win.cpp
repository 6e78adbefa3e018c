#include "core/windows/autostart_win.h"

namespace sayvel::autostart_win {

std::string run_value(const std::string& executable) {
  // A path cannot hold a double quote, so no escaping is needed.
  return "\"" + executable + "\"";
}

}  // namespace sayvel::autostart_win
