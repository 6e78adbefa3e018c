// The WinHTTP back-end against real sockets: the HTTP contract that every
// back-end meets (support/http_contract.h), run under wine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/services/http.h"
#include "support/http_contract.h"
#include "windows/win32.h"

namespace sayvel {
namespace {

using testing::HttpBackend;
using testing::HttpContract;

// Wine's WinHTTP keeps one pool of idle connections for the whole process,
// where Windows keeps one per session: under wine a new session may be
// handed a socket that an earlier one left open.
const char* shares_sockets_here() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version")
             ? "under wine, WinHTTP sessions share one pool of kept connections"
             : nullptr;
}

// WinHTTP in synchronous mode reads nothing of the answer while a request
// is being written.
constexpr const char* ANSWERS_AFTER_THE_BODY =
    "WinHTTP reads the answer once the whole request is written";

// Wine's WinHTTP up to 8 adds "Content-Length: 0" to a POST whatever its
// Transfer-Encoding, and then, taking the request for whole, waits for the
// answer inside WinHttpSendRequest, before a byte of the body is written.
// Windows sends neither (the body is the application's, chunks and all);
// later wine releases look for the header.
const char* cannot_stream_here() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  using Version = const char*(CDECL*)();
  const auto version = ntdll ? reinterpret_cast<Version>(reinterpret_cast<void*>(
                                   GetProcAddress(ntdll, "wine_get_version")))
                             : nullptr;
  return version && std::atoi(version()) <= 8
             ? "wine 8's WinHTTP sends Content-Length: 0 beside Transfer-Encoding: chunked and "
               "reads the answer before the body"
             : nullptr;
}

INSTANTIATE_TEST_SUITE_P(WinHttp, HttpContract,
                         ::testing::Values(HttpBackend{
                             "winhttp", &http::init, shares_sockets_here(), ANSWERS_AFTER_THE_BODY,
                             cannot_stream_here()}),
                         HttpContract::backend_name);

}  // namespace
}  // namespace sayvel
