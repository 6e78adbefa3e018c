// Child processes of the macOS back-end (afplay, osascript, pbcopy,
// pbpaste, the dialog runner, Restart's relaunch), started with
// posix_spawn: never through a shell, standard input from /dev/null unless
// the caller feeds it, no descriptor of ours beyond stdio
// (POSIX_SPAWN_CLOEXEC_DEFAULT), default signal dispositions.
//
// Callable from any thread. Failures to start are thrown as
// std::system_error whose what() names the program and the system's reason.
// Every child is reaped: by the caller's wait, or by `reap_in_background`
// (SIGCHLD keeps its default disposition).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sayvel::child_posix {

struct SpawnOptions {
  std::string working_dir;             // inherited when empty
  std::string output_file;             // stdout and stderr; inherited when empty
  std::vector<std::string> extra_env;  // "NAME=value", added to ours
};

// Starts argv[0] (a path, not searched in PATH) with argv; returns its pid.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for the child to end; its exit status, or 128 + the signal.
int wait_for(pid_t pid);

// A thread of its own waits for the child, so that a finished one does
// not linger.
void reap_in_background(pid_t pid);

struct RunResult {
  int exit_status = 0;
  std::string output;  // what it wrote to standard output
};

// Runs `path` with `input` on its standard input and collects its standard
// output (standard error goes to /dev/null); returns when it has ended.
RunResult run_with_input(const std::string& path, const std::string& input,
                         const std::vector<std::string>& extra_env = {});

}  // namespace sayvel::child_posix
