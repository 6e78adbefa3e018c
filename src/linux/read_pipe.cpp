/*
 * Collects a pipe's bytes by waiting in poll for no longer than the time left, then reading what
 * is there, until end of file.
 */
#include "linux/read_pipe.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace sayvel::read_pipe {

std::optional<std::string> drain(int fd, std::chrono::steady_clock::time_point deadline,
                                 std::size_t limit, bool* too_large) {
  std::string out;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds to 0 and ends here; a negative timeout would make poll
    // wait forever.
    if (left.count() <= 0) return std::nullopt;
    pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    // Checked after appending, so `out` can pass the limit by one buffer at most.
    if (out.size() > limit) {
      if (too_large) *too_large = true;
      return std::nullopt;
    }
  }
}

}  // namespace sayvel::read_pipe
