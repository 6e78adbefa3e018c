// Waiting in tests for something that other threads bring about: polls
// until `done` holds or the guard time runs out. The guard only keeps a
// broken test from hanging; it is never a measurement.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace sayvel::testing {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds guard = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace sayvel::testing
