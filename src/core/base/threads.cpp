/*
 * Starts a thread whose work is held behind a future until the creating thread has detached it.
 */
#include "core/base/threads.h"

#include <future>
#include <thread>

namespace sayvel::threads {

void start_detached(std::function<void()> work) {
  std::promise<void> detached;
  std::thread thread([work = std::move(work), go = detached.get_future()] {
    go.wait();
    work();
  });
  thread.detach();
  detached.set_value();
}

}  // namespace sayvel::threads
