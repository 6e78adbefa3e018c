// Compile check only: GNUstep's AppKit, then what it lacks with Apple's
// signatures, then the names Apple deprecates made errors.
#pragma once
#include_next <AppKit/AppKit.h>
#include "../../decls/appkit_compat.h"
#include "../../decls/deprecated_names.h"
