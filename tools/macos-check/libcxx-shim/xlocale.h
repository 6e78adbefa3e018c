// Compile check only (the portable code under Apple's target triple, on
// glibc's headers): what libc++'s Darwin locale support expects from
// <xlocale.h>, declared as Darwin documents it.
#pragma once
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#ifdef __cplusplus
extern "C" {
#endif
int sscanf_l(const char* str, locale_t loc, const char* format, ...);
int snprintf_l(char* str, size_t size, locale_t loc, const char* format, ...);
int asprintf_l(char** ret, locale_t loc, const char* format, ...);
#ifdef __cplusplus
}
#endif
