// Apple's availability macro (os/availability.h) for the declarations in
// this folder, written from its documented form: API_AVAILABLE(macos(14.0))
// marks a declaration introduced in macOS 14.0. Under an Apple target (the
// check's libc++ pass) a use without an @available check is then an error
// when the deployment target is older, as it is on a Mac; under the Linux
// target of the GNUstep pass the mark is ignored. Compile check only.
#pragma once

#ifndef API_AVAILABLE
#define SAYVEL_CHECK_AVAILABLE_macos(version) \
  __attribute__((availability(macos, introduced = version)))
#define API_AVAILABLE(platform) SAYVEL_CHECK_AVAILABLE_##platform
#endif
