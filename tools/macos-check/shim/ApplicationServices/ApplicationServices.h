// Compile check only: Quartz Event Services and Accessibility, declared
// from Apple's documentation.
#pragma once
#include "../../decls/quartz_services.h"
