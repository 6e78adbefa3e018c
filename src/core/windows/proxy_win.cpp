/*
 * Maps a Windows version to a proxy access type: 6.3 and 10.0 give automatic, 6.2 gives default,
 * which is also the only fallback.
 */
#include "core/windows/proxy_win.h"

namespace sayvel::proxy_win {

Access choose_access(SystemVersion version) {
  if (version.major == 0) return Access::automatic_proxy;
  const bool since_8_1 = version.major > 6 || (version.major == 6 && version.minor >= 3);
  return since_8_1 ? Access::automatic_proxy : Access::default_proxy;
}

Access fallback_after(Access tried) {
  (void)tried;
  return Access::default_proxy;
}

}  // namespace sayvel::proxy_win
