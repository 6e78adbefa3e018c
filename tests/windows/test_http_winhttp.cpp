// The WinHTTP back-end against real sockets: the HTTP contract that every
// back-end meets (support/http_contract.h), run under wine.
#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(WinHttp, HttpContract,
                         ::testing::Values(HttpBackend{"winhttp", &http::init,
                                                       shares_sockets_here(),
                                                       ANSWERS_AFTER_THE_BODY}),
                         HttpContract::backend_name);

}  // namespace
}  // namespace sayvel
