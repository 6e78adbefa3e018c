// Compile check only (the portable code under Apple's target triple, on
// glibc's headers): glibc's fcntl, plus the Darwin command that turns a
// write to a closed pipe into EPIPE without SIGPIPE.
#pragma once
#include_next <fcntl.h>
#ifndef F_SETNOSIGPIPE
#define F_SETNOSIGPIPE 73
#endif
