// The shared dialog client starts the dialog runner through ui_spawn; on
// macOS that is child_posix, which closes our descriptors in the child with
// POSIX_SPAWN_CLOEXEC_DEFAULT.
#include "linux/ui_spawn.h"
#include "macos/child_posix.h"

namespace sayvel::ui_spawn {

pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  child_posix::SpawnOptions o;
  o.working_dir = options.working_dir;
  o.output_file = options.output_file;
  return child_posix::spawn(argv, o);
}

}  // namespace sayvel::ui_spawn
