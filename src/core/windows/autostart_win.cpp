#include "core/windows/autostart_win.h"

#include <cctype>

namespace sayvel::autostart_win {

std::string run_value(const std::string& executable) {
  std::string program = executable;
  const std::size_t dot = program.size() >= 4 ? program.size() - 4 : std::string::npos;
  if (dot != std::string::npos) {
    std::string extension = program.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".com") program.replace(dot, 4, ".exe");
  }
  // A path cannot hold a double quote, so no escaping is needed.
  return "\"" + program + "\"";
}

}  // namespace sayvel::autostart_win
