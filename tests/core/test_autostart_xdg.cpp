// Start at login: the XDG autostart entry written and removed on the real
// file system.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/linux/autostart_xdg.h"
#include "support/files.h"

namespace sayvel {
namespace {

#ifndef _WIN32
TEST(Autostart, EntryFollowsXdgConfigHomeAndStartsTheProgramQuoted) {
  testing::ScratchDir home{"sayvel_autostart_"};
  paths::Environment env;
  env.platform = Platform::linux;
  env.installed = true;
  env.home = home.path().string();
  env.executable = "/opt/my \"apps\"/bin/sayvel";
  std::string xdg;
  env.get_env = [&xdg](const std::string& name) -> std::optional<std::string> {
    if (name == "XDG_CONFIG_HOME" && !xdg.empty()) return xdg;
    return std::nullopt;
  };
  EXPECT_EQ(autostart::entry_path(env), env.home + "/.config/autostart/sayvel.desktop");
  xdg = "relative/not/allowed";
  EXPECT_EQ(autostart::entry_path(env), env.home + "/.config/autostart/sayvel.desktop");
  xdg = env.home + "/cfg";
  EXPECT_EQ(autostart::entry_path(env), env.home + "/cfg/autostart/sayvel.desktop");

  EXPECT_FALSE(autostart::enabled(env));
  autostart::set_enabled(env, true);
  EXPECT_TRUE(autostart::enabled(env));
  std::string text = testing::read_file(autostart::entry_path(env));
  EXPECT_NE(text.find("Exec=\"/opt/my \\\"apps\\\"/bin/sayvel\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  autostart::set_enabled(env, false);
  EXPECT_FALSE(autostart::enabled(env));
  autostart::set_enabled(env, false);  // already off: nothing to do
}
#endif

}  // namespace
}  // namespace sayvel
