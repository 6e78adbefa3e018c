// What both of our ways of starting a child (posix/spawn_posix,
// posix/child_posix) share: the posix_spawn file actions and attributes
// held by RAII owners, and the isolation every child gets.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <initializer_list>
#include <string>
#include <system_error>

namespace sayvel::spawn_attrs {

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

inline void check(int rc, const std::string& what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

// Of the standard streams `fds`, those no other action names: the child
// gets ours. macOS's POSIX_SPAWN_CLOEXEC_DEFAULT (below) closes every
// descriptor not named by an action, so they are named. One of ours that
// is closed is /dev/null in the child, so that the child's first files (a
// relaunched instance's lock and log) never take its place and receive
// what it prints.
inline void keep_standard_streams(FileActions& actions, std::initializer_list<int> fds,
                                  const std::string& what) {
  for (int fd : fds) {
    if (::fcntl(fd, F_GETFD) == -1) {
      check(posix_spawn_file_actions_addopen(&actions.value, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0),
            what);
      continue;
    }
#if defined(__APPLE__)
    check(posix_spawn_file_actions_addinherit_np(&actions.value, fd), what);
#endif
  }
}

// After the actions that set up the child's stdio: no descriptor of ours
// beyond them reaches the child, and it starts with the default signal
// dispositions and an empty mask, whatever this process has blocked or
// ignored. `extra_flags` join the attribute flags.
inline void isolate(FileActions& actions, Attributes& attributes, short extra_flags,
                    const std::string& what) {
#if defined(__APPLE__)
  // macOS has no closefrom action; its spawn flag closes every descriptor
  // not named by an action instead.
  (void)actions;
  extra_flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
  check(posix_spawn_file_actions_addclosefrom_np(&actions.value, 3), what);
#endif
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  check(posix_spawnattr_setsigdefault(&attributes.value, &all), what);
  check(posix_spawnattr_setsigmask(&attributes.value, &none), what);
  check(posix_spawnattr_setflags(&attributes.value,
                                 POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags),
        what);
}

}  // namespace sayvel::spawn_attrs
