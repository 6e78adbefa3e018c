// Compile check only: GNUstep's Foundation, then the Foundation names
// Apple deprecates made errors (a file that imports only Foundation
// gets them too).
#pragma once
#include_next <Foundation/Foundation.h>
#include "../../decls/deprecated_foundation.h"
