// Compile check only: AVFoundation, declared from Apple's documentation.
#pragma once
#include "../../decls/av_foundation.h"
