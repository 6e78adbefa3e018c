// Start at login: the XDG autostart entry written and removed on the real
// file system.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/linux/autostart_xdg.h"
#include "support/files.h"
#include "support/log_capture.h"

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
  EXPECT_NE(text.find("Exec=\"/opt/my \\\\\"apps\\\\\"/bin/sayvel\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  autostart::set_enabled(env, false);
  EXPECT_FALSE(autostart::enabled(env));
  autostart::set_enabled(env, false);  // already off: nothing to do

  // A path with a line break is refused: nothing is written.
  testing::LogCapture logs;
  env.executable = "/opt/x\nExec=/bin/evil\n/sayvel";
  EXPECT_FALSE(autostart::set_enabled(env, true));
  EXPECT_FALSE(autostart::enabled(env));
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].rfind("WARNING Start at login not turned on \u2014 the program's path "
                                  "holds a line break",
                                  0),
            0u)
      << logs.lines()[0];
}
#endif

// The Exec line as the Desktop Entry format reads it: the string
// value's escapes (\\ for a backslash) are undone first, then the quoting
// (\", \`, \$, \\ inside double quotes), and %% is a literal %. TryExec
// names the same program as a plain string, so that a session skips the
// entry once the program is gone (removed with its package).
TEST(Autostart, ExecAndTryExecLinesEscapeEachLayer) {
  const struct {
    const char* path;
    const char* exec;
    const char* try_exec;  // a plain string: only the backslash doubled
  } cases[] = {
      {"/usr/bin/sayvel", R"("/usr/bin/sayvel")", "/usr/bin/sayvel"},
      {"/opt/100% sure/sayvel", R"("/opt/100%% sure/sayvel")", "/opt/100% sure/sayvel"},
      {"/opt/a\"b/sayvel", R"("/opt/a\\"b/sayvel")", "/opt/a\"b/sayvel"},
      {"/opt/$HOME/sayvel", R"("/opt/\\$HOME/sayvel")", "/opt/$HOME/sayvel"},
      {"/opt/`id`/sayvel", R"("/opt/\\`id\\`/sayvel")", "/opt/`id`/sayvel"},
      {"/opt/back\\slash/sayvel", R"("/opt/back\\\\slash/sayvel")", R"(/opt/back\\slash/sayvel)"},
      {"/opt/%u \\%f/sayvel", R"("/opt/%%u \\\\%%f/sayvel")", R"(/opt/%u \\%f/sayvel)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string text = autostart::entry_text(c.path);
    EXPECT_NE(text.find("\nExec=" + std::string(c.exec) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTryExec=" + std::string(c.try_exec) + "\n"), std::string::npos) << text;
  }
  for (const char* bad : {"/opt/a\nb", "/opt/a\rb", "/opt/a\tb"})
    EXPECT_THROW(autostart::entry_text(bad), autostart::UnusablePath);
}

}  // namespace
}  // namespace sayvel
