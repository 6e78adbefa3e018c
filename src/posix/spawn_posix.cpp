/*
 * Turns an argument list and SpawnOptions into one posix_spawn call, whose file actions the child
 * carries out in the order they are added here: standard streams, working directory, then the
 * closing of other descriptors.
 */
#include "posix/spawn_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "posix/spawn_attrs.h"

extern char** environ;

namespace sayvel::spawn_posix {

using spawn_attrs::Attributes;
using spawn_attrs::check;
using spawn_attrs::FileActions;

pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty())
    throw std::system_error(EINVAL, std::generic_category(), "spawn: empty command");
  const std::string what = "cannot start " + argv[0];
  FileActions actions;
  check(posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0), what);
  if (!options.output_file.empty()) {
    check(posix_spawn_file_actions_addopen(&actions.value, 1, options.output_file.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600),
          what);
    // Descriptor 2 shares the opened file and its offset with 1, so output and errors append to
    // each other rather than overwrite.
    check(posix_spawn_file_actions_adddup2(&actions.value, 1, 2), what);
  } else {
    spawn_attrs::keep_standard_streams(actions, {1, 2}, what);
  }
  // Comes after the output file's open, so a relative output_file is resolved against our
  // directory, not the child's.
  if (!options.working_dir.empty())
    check(posix_spawn_file_actions_addchdir_np(&actions.value, options.working_dir.c_str()), what);

  Attributes attributes;
  spawn_attrs::isolate(actions, attributes, options.new_session ? POSIX_SPAWN_SETSID : 0, what);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  auto start = options.search_path ? posix_spawnp : posix_spawn;
  // posix_spawn returns its error number instead of setting errno, so check takes the result
  // directly.
  check(start(&pid, argv[0].c_str(), &actions.value, &attributes.value, args.data(), environ),
        what);
  return pid;
}

}  // namespace sayvel::spawn_posix
