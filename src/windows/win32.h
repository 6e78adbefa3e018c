// The one way into <windows.h>: lean, without min/max macros, wide APIs.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>

#include <string>

namespace sayvel::win {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);
// The system's text for an error code, with the code itself.
std::string error_text(DWORD code);

}  // namespace sayvel::win
