// Compile check only: GNUstep's AppKit, then what it lacks with Apple's
// signatures.
#pragma once
#include_next <AppKit/AppKit.h>
#include "../../decls/appkit_compat.h"
