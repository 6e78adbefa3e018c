// Starting child processes on POSIX systems (the dialog process, the
// relaunch of the program, the browser opener) with posix_spawn: never
// through a shell, with standard input from /dev/null, our standard output
// and error (or a file), no other descriptor of ours, and the default
// signal dispositions and an empty signal mask whatever this process has
// set.
//
// Callable from any thread. Failures are thrown as std::system_error whose
// what() names the program and the system's reason.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sayvel::spawn_posix {

struct SpawnOptions {
  // Working directory of the child; inherited when empty.
  std::string working_dir;
  // Where the child's standard output and error go (created or truncated,
  // owner-only); inherited when empty.
  std::string output_file;
  // argv[0] is looked up in PATH when it has no slash (else it is a path).
  bool search_path = false;
  // The child starts a session of its own, so that a terminal's Ctrl+C
  // meant for us does not reach it.
  bool new_session = false;
};

// Starts argv[0] with argv. Returns its pid. The caller reaps the child
// (waitpid), or ends before it.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

}  // namespace sayvel::spawn_posix
