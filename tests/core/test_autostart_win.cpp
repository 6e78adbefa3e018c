// The Run value that starts the program at login: the quoted path, and
// for the console twin its windowed twin, so that no console window opens
// at every login.
#include <gtest/gtest.h>

#include "core/windows/autostart_win.h"

namespace sayvel {
namespace {

TEST(AutostartWin, RunValueIsTheQuotedWindowedProgram) {
  struct Case {
    const char* executable;
    const char* value;
  };
  const Case cases[] = {
      {"C:\\Users\\Zoë Doe\\AppData\\Local\\Programs\\Sayvel\\bin\\sayvel.exe",
       "\"C:\\Users\\Zoë Doe\\AppData\\Local\\Programs\\Sayvel\\bin\\sayvel.exe\""},
      {"C:\\Programs\\Sayvel\\bin\\sayvel.com", "\"C:\\Programs\\Sayvel\\bin\\sayvel.exe\""},
      {"C:\\Programs\\Sayvel\\bin\\SAYVEL.COM", "\"C:\\Programs\\Sayvel\\bin\\SAYVEL.exe\""},
      {"C:\\dev.com\\sayvel.exe", "\"C:\\dev.com\\sayvel.exe\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(autostart_win::run_value(c.executable), c.value);
  }
}

}  // namespace
}  // namespace sayvel
