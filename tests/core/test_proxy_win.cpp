// The WinHTTP session's proxy decision (Wine cannot show a proxy, so the
// decision is tested here; the Windows tests open real sessions with it).
#include <gtest/gtest.h>

#include "core/windows/proxy_win.h"

namespace sayvel {
namespace {

using proxy_win::Access;

TEST(ProxyWin, UsersProxyFromWindows81OnDefaultProxyBefore) {
  struct Case {
    unsigned major, minor;
    Access expected;
  };
  for (const Case& c : {Case{6, 1, Access::default_proxy},       // 7
                        Case{6, 2, Access::default_proxy},       // 8
                        Case{6, 3, Access::automatic_proxy},     // 8.1
                        Case{10, 0, Access::automatic_proxy},    // 10 and 11
                        Case{0, 0, Access::automatic_proxy}}) {  // not known: try it
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    EXPECT_EQ(proxy_win::choose_access({c.major, c.minor}), c.expected);
  }
  // A system that refuses the automatic type still gets a session.
  EXPECT_EQ(proxy_win::fallback_after(Access::automatic_proxy), Access::default_proxy);
  EXPECT_EQ(proxy_win::fallback_after(Access::default_proxy), Access::default_proxy);
}

}  // namespace
}  // namespace sayvel
