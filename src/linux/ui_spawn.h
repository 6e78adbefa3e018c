// Starting the user interface's child processes (the dialog process, the
// relaunch of the program) with posix_spawn: never through a shell, with
// standard input from /dev/null and no descriptor of ours beyond stdio.
//
// Callable from any thread. Failures are thrown as std::system_error whose
// what() names the program and the system's reason.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sayvel::ui_spawn {

struct SpawnOptions {
  // Working directory of the child; inherited when empty.
  std::string working_dir;
  // Where the child's standard output and error go; inherited when empty.
  std::string output_file;
};

// Starts argv[0] (a path; not searched in PATH) with argv. Returns its pid.
// The caller reaps the child (waitpid), or ends before it.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

}  // namespace sayvel::ui_spawn
