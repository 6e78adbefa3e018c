// The child processes of the macOS back-end that posix/spawn_posix does not
// cover: the clipboard tools, fed through a pipe and read through another,
// with a variable added to their environment; and the waits that reap
// every child, by the caller or by `reap_in_background` (SIGCHLD keeps its
// default disposition). Started as spawn_posix starts its children: never
// through a shell, no descriptor of ours beyond stdio, default signal
// dispositions.
//
// Callable from any thread. Failures to start are thrown as
// std::system_error whose what() names the program and the system's reason.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sayvel::child_posix {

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
