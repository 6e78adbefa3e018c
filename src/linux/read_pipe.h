// Reading what another program writes into a pipe of ours (a clipboard
// owner answering a read), with a deadline and a size limit, so that a
// slow or endless writer costs a bounded wait and bounded memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace sayvel::read_pipe {

// Reads `fd` until its end, `deadline` or more than `limit` bytes:
// nothing when it ran out of time, or of room (then `*too_large`, when
// given, is set). Does not close `fd`.
std::optional<std::string> drain(int fd, std::chrono::steady_clock::time_point deadline,
                                 std::size_t limit, bool* too_large);

}  // namespace sayvel::read_pipe
