// The three platform flavours. Every user-visible difference that is data
// or a pure decision is a function of this value, so that tests on one
// machine cover all three; the running program uses `current_platform()`.
#pragma once

namespace sayvel {

enum class Platform { windows, macos, linux };

constexpr Platform current_platform() {
#if defined(_WIN32)
  return Platform::windows;
#elif defined(__APPLE__)
  return Platform::macos;
#else
  return Platform::linux;
#endif
}

// The program version, defined once for the whole program.
inline constexpr const char* VERSION = SAYVEL_VERSION;

}  // namespace sayvel
