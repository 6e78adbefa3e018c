// Shared by the desktop tests: running the X tools of the test desktop and
// waiting, with a generous guard, for what they cause.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/piped_child.h"
#include "support/wait.h"

namespace sayvel::testing {

inline void require_display() {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr)
      << "the desktop tests run on the test desktop (scripts/stages/50-desktop.sh)";
}

// Runs a shell command; a failure names the command and its status.
// Callers assert on it (ASSERT_TRUE(sh(...))), so that a failed command
// ends the test there.
[[nodiscard]] inline ::testing::AssertionResult sh(const std::string& command) {
  int status = std::system(command.c_str());
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << command << " failed (status " << status << ")";
}

// Standard output of a shell command.
inline std::string sh_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// Puts `text` on the CLIPBOARD through xclip and waits until xclip serves
// it: xclip takes the selection in a child of its own after the command
// has returned, so a paste made at once could be overtaken by it.
[[nodiscard]] inline ::testing::AssertionResult set_x_clipboard(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  auto put = sh("printf '%s' " + quoted + " | xclip -selection clipboard -i");
  if (!put) return put;
  if (eventually([&] { return sh_output("xclip -selection clipboard -o 2>/dev/null") == text; }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "xclip never served '" << text << "'";
}

// Starts an X server of a test's own: `argv` with the display (":N") put
// after the program, on the first free number from `first` to `last`.
// Returns the display's name, or nothing when none started. The numbers
// are picked under the lock file the scripts' own Xvfb takes
// (scripts/lib/common.sh), so that test runs of two build folders on one
// machine never start their servers on one number.
// The server runs with -noreset, as the scripts' own does: without it, it
// resets when its last client leaves and refuses connections meanwhile, so
// a program that opens the display, closes it and opens it again (as the
// session check and then the key listener do) can find it closed. A
// desktop's server never meets this: its window manager stays connected.
inline std::string start_own_x_server(std::unique_ptr<Child>& server, std::vector<std::string> argv,
                                      int first, int last) {
  int lock = ::open("/tmp/sayvel-xvfb.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  std::string name;
  for (int n = first; n <= last && name.empty(); ++n) {
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (::access(socket.c_str(), F_OK) == 0 ||
        ::access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
      continue;
    std::vector<std::string> command = argv;
    command.insert(command.begin() + 1, {":" + std::to_string(n), "-noreset"});
    server = std::make_unique<Child>(command);
    if (eventually([&] { return ::access(socket.c_str(), F_OK) == 0; }, std::chrono::seconds(10)))
      name = ":" + std::to_string(n);
    else
      server.reset();
  }
  if (lock >= 0) ::close(lock);  // releases the lock
  return name;
}

inline std::string helper_path(const std::string& name) {
  return std::string(SAYVEL_BINARY_DIR) + "/tests/helpers/" + name;
}

}  // namespace sayvel::testing
