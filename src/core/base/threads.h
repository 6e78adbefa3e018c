// Threads that nobody waits for. Every detached thread of the program is
// started here, because detaching is not safe everywhere as written: the
// mingw-w64 thread library (the Windows build) hands the record of a thread
// that ended before its detach to the next new thread while the ended one
// is still being torn down, and that new thread then loses its work, starts
// with none (a crash) or shares the record with a third (a double free).
// A short thread on a busy machine often ends before its creator detaches
// it. So the work begins only once the thread is detached.
#pragma once

#include <functional>

namespace sayvel::threads {

// Runs `work` on a new detached thread and returns once it is detached.
// Throws std::system_error when no thread can be started; what `work`
// throws ends the process, as on any thread, so callers catch inside it.
void start_detached(std::function<void()> work);

}  // namespace sayvel::threads
