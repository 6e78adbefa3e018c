// Compile check only: Core Foundation, declared from Apple's documentation.
#pragma once
#include "../../decls/quartz_services.h"
