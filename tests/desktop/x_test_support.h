// Shared by the desktop tests: running the X tools of the test desktop and
// waiting, with a generous guard, for what they cause.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace sayvel::testing {

inline void require_display() {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr)
      << "the desktop tests run on the test desktop (scripts/stages/50-desktop.sh)";
}

// Runs a shell command and expects it to succeed.
inline void sh(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Polls `done` until it holds; false after `guard` (a hang, not a speed
// requirement).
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
