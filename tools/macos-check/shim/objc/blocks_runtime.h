// Compile check only: GNUstep's headers look for the blocks runtime here.
#pragma once
#include <Block.h>
