#include "posix/spawn_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace sayvel::spawn_posix {

namespace {

// posix_spawn_file_actions_t and attributes, destroyed on every path.
struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Attributes {
  posix_spawnattr_t value;
  Attributes() { posix_spawnattr_init(&value); }
  ~Attributes() { posix_spawnattr_destroy(&value); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

void check(int rc, const std::string& what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

}  // namespace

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
    check(posix_spawn_file_actions_adddup2(&actions.value, 1, 2), what);
  }
#if defined(__APPLE__)
  // macOS has no closefrom action; its spawn flag closes every descriptor
  // not named by an action instead.
  const short close_others = POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
  check(posix_spawn_file_actions_addclosefrom_np(&actions.value, 3), what);
  const short close_others = 0;
#endif
  if (!options.working_dir.empty())
    check(posix_spawn_file_actions_addchdir_np(&actions.value, options.working_dir.c_str()), what);

  // The child starts with the default signal dispositions and an empty
  // mask, whatever this process has blocked or ignored.
  Attributes attributes;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  check(posix_spawnattr_setsigdefault(&attributes.value, &all), what);
  check(posix_spawnattr_setsigmask(&attributes.value, &none), what);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | close_others;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  check(posix_spawnattr_setflags(&attributes.value, flags), what);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  auto start = options.search_path ? posix_spawnp : posix_spawn;
  check(start(&pid, argv[0].c_str(), &actions.value, &attributes.value, args.data(), environ),
        what);
  return pid;
}

}  // namespace sayvel::spawn_posix
