// The browser entry of the Linux back-end: xdg-open, started as a process
// of its own that inherits no descriptor of ours (no lock file, no X
// connection, no log; its standard streams are /dev/null) in a session of
// its own, and reaped on a background thread, so the caller never waits
// for the browser.
#include <sys/wait.h>

#include <system_error>
#include <thread>

#include "core/base/log.h"
#include "platform/dialogs.h"
#include "posix/spawn_posix.h"

namespace sayvel::browser {

bool open_url(const std::string& url) {
  const auto& logger = log::get("sayvel.browser");
  // Only web addresses: anything else (a path, an argument beginning with
  // "-") would make xdg-open do something other than browse.
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    logger.warning("Not opening " + url + " \u2014 not a web address");
    return false;
  }
  spawn_posix::SpawnOptions options;
  options.output_file = "/dev/null";
  options.search_path = true;
  options.new_session = true;
  pid_t pid = 0;
  try {
    pid = spawn_posix::spawn({"xdg-open", url}, options);
  } catch (const std::system_error& e) {
    logger.warning("Could not start xdg-open: " + e.code().message());
    return false;
  }
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace sayvel::browser
