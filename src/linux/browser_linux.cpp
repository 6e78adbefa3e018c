#include "linux/browser_linux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "core/log.h"

extern char** environ;

namespace sayvel::linux_browser {

bool open_url(const std::string& url) {
  const auto& logger = log::get("sayvel.browser");
  // Only web addresses: anything else (a path, an argument beginning with
  // "-") would make xdg-open do something other than browse.
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    logger.warning("Not opening " + url + " \u2014 not a web address");
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: a terminal's Ctrl+C meant for us does not reach
  // the browser it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char program[] = "xdg-open";
  std::string arg = url;
  char* argv[] = {program, arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    logger.warning(std::string("Could not start xdg-open: ") + std::strerror(rc));
    return false;
  }
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace sayvel::linux_browser
