/*
 * Checks where the config file, its example, the log, the lock and the icons are placed on each
 * platform, installed or run from the project folder. The path functions take what they know of
 * the machine from an Environment, so FakeEnv can play any platform by answering variable lookups
 * from a map and noting folder creation in a list. check_all then compares the five paths and that
 * list in one go. The last two tests leave the fake: one creates real folders under a temporary
 * root, the other reads the process's own environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/settings/paths.h"

namespace sayvel {
namespace {

namespace fs = std::filesystem;
using paths::Environment;

// An environment with the given variables; folder creation is recorded
// instead of done, so that any platform's paths can be checked here.
struct FakeEnv {
  Environment env;
  std::map<std::string, std::string> vars;
  std::vector<std::string> created;

  // Both functions capture this, so a FakeEnv must not be copied or moved once built: the copy
  // would go on reading and writing the first object. Variables are looked up at each call and can
  // be changed between two checks.
  FakeEnv(Platform platform, bool installed, std::string home, std::string exe) {
    env.platform = platform;
    env.installed = installed;
    env.home = std::move(home);
    env.executable = std::move(exe);
    env.project_dir = platform == Platform::windows ? "C:\\src\\sayvel" : "/src/sayvel";
    env.get_env = [this](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      // An unset variable gives nullopt and a set but empty one gives "", so the path code sees
      // the two as different inputs.
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    env.make_dirs = [this](const std::string& dir) { created.push_back(dir); };
  }
};

struct Expected {
  std::string config, example, log, lock, icons;
  std::vector<std::string> created;  // by the four calls, in order
};

// The order of these calls is part of the check, since created is compared as a sequence: the
// config folder, the log folder, then the config folder again for the lock. The example and the
// icons add nothing. The list is never cleared, so each FakeEnv can go through here once.
void check_all(FakeEnv& f, const Expected& e) {
  EXPECT_EQ(paths::get_config_path(f.env), e.config);
  EXPECT_EQ(paths::get_config_example_path(f.env), e.example);
  EXPECT_EQ(paths::get_log_path(f.env), e.log);
  EXPECT_EQ(paths::get_lock_path(f.env), e.lock);
  EXPECT_EQ(paths::get_icons_dir(f.env), e.icons);
  EXPECT_EQ(f.created, e.created);
}

TEST(Paths, InstalledWindows) {
  FakeEnv f(Platform::windows, true, "C:\\Users\\ann", "C:\\Program Files\\Sayvel\\Sayvel.exe");
  f.vars["APPDATA"] = "C:\\Users\\ann\\AppData\\Roaming";
  const std::string app = "C:\\Users\\ann\\AppData\\Roaming\\Sayvel";
  check_all(f, {app + "\\config.json",
                "C:\\Program Files\\Sayvel\\..\\Resources\\config.json.example",
                app + "\\logs\\sayvel.log",
                app + "\\.sayvel.lock",
                "C:\\Program Files\\Sayvel\\..\\Resources\\icons",
                {app, app + "\\logs", app}});
  EXPECT_TRUE(paths::is_bundled(f.env));
}

TEST(Paths, InstalledWindowsWithoutAppdataUsesTheHomeFolder) {
  // "unset" is a marker for this loop and never becomes a value; the other round stores an empty
  // APPDATA. Both must end in the home folder.
  for (const char* appdata : {"unset", ""}) {
    FakeEnv f(Platform::windows, true, "C:\\Users\\bob", "C:\\x\\Sayvel.exe");
    if (std::string(appdata) != "unset") f.vars["APPDATA"] = appdata;
    EXPECT_EQ(paths::get_config_dir(f.env), "C:\\Users\\bob\\Sayvel");
    EXPECT_EQ(paths::get_log_path(f.env), "C:\\Users\\bob\\Sayvel\\logs\\sayvel.log");
  }
}

TEST(Paths, InstalledMacos) {
  // Logs go to Library/Logs here and not below the app's own folder, so the second folder created
  // is outside the first.
  FakeEnv f(Platform::macos, true, "/Users/ann", "/Applications/Sayvel.app/Contents/MacOS/Sayvel");
  const std::string app = "/Users/ann/Library/Application Support/Sayvel";
  const std::string res = "/Applications/Sayvel.app/Contents/MacOS/../Resources";
  check_all(f, {app + "/config.json",
                res + "/config.json.example",
                "/Users/ann/Library/Logs/Sayvel/sayvel.log",
                app + "/.sayvel.lock",
                res + "/icons",
                {app, "/Users/ann/Library/Logs/Sayvel", app}});
}

TEST(Paths, InstalledLinuxFollowsXdg) {
  // The share folder is found from the executable, and without a ".." in the result:
  // /opt/sv/bin/sayvel gives /opt/sv/share/sayvel.
  FakeEnv f(Platform::linux, true, "/home/ann", "/opt/sv/bin/sayvel");
  check_all(f, {"/home/ann/.config/sayvel/config.json",
                "/opt/sv/share/sayvel/config.json.example",
                "/home/ann/.local/state/sayvel/sayvel.log",
                "/home/ann/.config/sayvel/.sayvel.lock",
                "/opt/sv/share/sayvel/icons",
                {"/home/ann/.config/sayvel", "/home/ann/.local/state/sayvel",
                 "/home/ann/.config/sayvel"}});

  f.vars["XDG_CONFIG_HOME"] = "/cfg";
  // The trailing slash must not be doubled: "/state/" gives /state/sayvel.
  f.vars["XDG_STATE_HOME"] = "/state/";
  EXPECT_EQ(paths::get_config_path(f.env), "/cfg/sayvel/config.json");
  EXPECT_EQ(paths::get_log_path(f.env), "/state/sayvel/sayvel.log");
  // Empty or relative values are not valid base directories.
  f.vars["XDG_CONFIG_HOME"] = "";
  f.vars["XDG_STATE_HOME"] = "relative/state";
  EXPECT_EQ(paths::get_config_path(f.env), "/home/ann/.config/sayvel/config.json");
  EXPECT_EQ(paths::get_log_path(f.env), "/home/ann/.local/state/sayvel/sayvel.log");
}

TEST(Paths, ResourcesFolderOrder) {
  for (Platform platform : {Platform::windows, Platform::macos, Platform::linux}) {
    FakeEnv f(platform, true, "/h", "/a/b/exe");
    // RESOURCEPATH wins over the place worked out from the executable. It stays set when
    // package_data_dir is filled in below, so the second check also proves that package_data_dir
    // wins over it.
    f.vars["RESOURCEPATH"] = "/from/env";
    EXPECT_EQ(paths::get_icons_dir(f.env), paths::join(platform, "/from/env", "icons"));
    f.env.package_data_dir = "/unpacked";
    EXPECT_EQ(paths::get_config_example_path(f.env),
              paths::join(platform, "/unpacked", "config.json.example"));
    // Resources are never looked for in the app-data folder, nor created.
    EXPECT_TRUE(f.created.empty());
  }
}

TEST(Paths, DevelopmentModeKeepsEverythingInTheProjectAndCreatesNothing) {
  // The home folder and the executable differ from the project folder, so a path built from either
  // of them would fail the comparison.
  FakeEnv f(Platform::linux, false, "/home/ann", "/src/sayvel/build/sayvel");
  check_all(f, {"/src/sayvel/config.json",
                "/src/sayvel/config.json.example",
                "/src/sayvel/sayvel.log",
                "/src/sayvel/.sayvel.lock",
                "/src/sayvel/icons",
                {}});
  EXPECT_FALSE(paths::is_bundled(f.env));

  FakeEnv w(Platform::windows, false, "C:\\Users\\ann", "C:\\src\\sayvel\\build\\sayvel.exe");
  check_all(w, {"C:\\src\\sayvel\\config.json",
                "C:\\src\\sayvel\\config.json.example",
                "C:\\src\\sayvel\\sayvel.log",
                "C:\\src\\sayvel\\.sayvel.lock",
                "C:\\src\\sayvel\\icons",
                {}});
}

// A separator is added only where the left part does not end in one, and ".." is kept: "/a/.." and
// "b" give "/a/../b".
TEST(Paths, JoinPutsOneSeparatorAndDoesNotNormalise) {
  EXPECT_EQ(paths::join(Platform::windows, "C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(paths::join(Platform::windows, "C:\\a\\", "b"), "C:\\a\\b");
  EXPECT_EQ(paths::join(Platform::macos, "/a/", "b"), "/a/b");
  EXPECT_EQ(paths::join(Platform::linux, "/a/..", "b"), "/a/../b");
}

fs::path temp_root() {
  std::random_device rd;
  // The random number keeps two test runs on one machine out of each other's folders.
  auto dir = fs::temp_directory_path() / ("sayvel_paths_" + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

// The host's own platform on the real file system: the folder comes back
// at every call, and a file in the way is an error for the caller.
TEST(Paths, InstalledModeCreatesFoldersOnEveryCall) {
  fs::path root = temp_root();
  Environment env;
  env.installed = true;
  env.home = root.string();
  env.executable = (root / "bin" / "sayvel").string();
  // Answers APPDATA with a folder below the root and reports the rest as unset, so a variable such
  // as XDG_CONFIG_HOME on the host cannot lead the test out of its temporary folder.
  env.get_env = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "APPDATA") return (root / "roaming").string();
    return std::nullopt;
  };
  std::string config_path = paths::get_config_path(env);
  fs::path dir = fs::path(config_path).parent_path();
  EXPECT_TRUE(fs::is_directory(dir));
  // The folder is deleted behind the program's back; the next call must bring it back, which a
  // path remembered from the first call would not do.
  fs::remove_all(dir);
  EXPECT_EQ(paths::get_config_path(env), config_path);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_directory(fs::path(paths::get_log_path(env)).parent_path()));

  fs::remove_all(dir);
  fs::create_directories(dir.parent_path());
  {
    // Puts a plain file where the config folder belongs. The lock lives in that folder, so asking
    // for its path has to create the folder and fails on the file.
    std::FILE* f = std::fopen(dir.string().c_str(), "w");
    std::fclose(f);
  }
  EXPECT_THROW(paths::get_lock_path(env), fs::filesystem_error);
  fs::remove_all(root);
}

TEST(Paths, CurrentEnvironmentTakesTheProjectFromTheEnvironment) {
#ifdef _WIN32
  _putenv_s("SAYVEL_PROJECT_DIR", "C:\\proj");
  const std::string expected = "C:\\proj\\config.json";
#else
  setenv("SAYVEL_PROJECT_DIR", "/proj", 1);
  const std::string expected = "/proj/config.json";
#endif
  Environment env = paths::current_environment();
  EXPECT_FALSE(env.executable.empty());
  // The project folder matters to a build that is not installed. An installed one would look under
  // the user's home and create folders there, so it is left out of this check.
  if (!env.installed) {
    EXPECT_EQ(paths::get_config_path(), expected);
  }
}

}  // namespace
}  // namespace sayvel
