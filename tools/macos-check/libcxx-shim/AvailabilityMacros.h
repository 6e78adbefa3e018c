// Compile check only: what GoogleTest's headers read of Apple's
// AvailabilityMacros.h under an Apple target (the tests of tests/macos/).
#pragma once
#define MAC_OS_X_VERSION_MIN_REQUIRED __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__
