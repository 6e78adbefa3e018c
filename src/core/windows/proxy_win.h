// Which proxy the WinHTTP session uses, as a decision of its own so that
// it is tested away from Windows. Windows 8.1 and later resolve the user's
// own proxy settings (the per-user Internet settings, a PAC file or WPAD
// auto-discovery) when a session asks for the automatic-proxy access type;
// earlier systems do not know that type and would refuse the session, and
// for them the default-proxy type (the machine's netsh proxy, usually
// none) is the best there is.
//
// Pure functions; any thread.
#pragma once

namespace sayvel::proxy_win {

// The system's version as RtlGetVersion reports it (not GetVersionEx,
// which reports 6.2 to a program whose manifest does not list 8.1).
struct SystemVersion {
  unsigned major = 0;
  unsigned minor = 0;
};

enum class Access {
  automatic_proxy,  // WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY: the user's settings
  default_proxy,    // WINHTTP_ACCESS_TYPE_DEFAULT_PROXY
};

// The access type to open the session with: automatic from 6.3 (8.1) on.
// An unknown version (0.0, the query failed) tries the automatic type too:
// the session's open says at once whether the system knows it.
Access choose_access(SystemVersion version);

// The type to try next when opening with `tried` failed, or `tried` itself
// when there is nothing else to try: a system that refuses the automatic
// type still opens a default-proxy session.
Access fallback_after(Access tried);

}  // namespace sayvel::proxy_win
