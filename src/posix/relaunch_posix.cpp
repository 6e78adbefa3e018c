// Restart's relaunch on POSIX systems: the program is started again at
// once (the old instance has already deleted its lock file's name, so the
// new one locks a fresh file), as a child that inherits none of our
// descriptors; there is nothing to wait for before this process ends.
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/session.h"
#include "posix/spawn_posix.h"

namespace sayvel::platform {

void relaunch(const std::vector<std::string>& command, const std::string& working_dir) {
  spawn_posix::SpawnOptions options;
  options.working_dir = working_dir;
  try {
    spawn_posix::spawn(command, options);
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
}

void wait_for_relaunch() {}

}  // namespace sayvel::platform
