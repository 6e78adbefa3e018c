// Compile check only (the portable code under Apple's target triple):
// dyld's executable-path call, declared from its documented signature.
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
#ifdef __cplusplus
}
#endif
