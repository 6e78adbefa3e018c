// Where every file and folder lives, for each platform and mode. Pure
// functions of an Environment (platform, mode, environment variables,
// home folder, executable path); nothing is cached. The operations that
// name a user-writable file create the folder that holds it in installed
// mode, on every call (so a folder deleted while the program runs comes
// back at the next call). Failures (a folder that cannot be created) are
// thrown as std::filesystem::filesystem_error to the caller. Every
// operation may be called from any thread; none blocks beyond the folder
// creation.
//
// Installed mode:
//   Windows  %APPDATA%\Sayvel\{config.json,.sayvel.lock}, %APPDATA%\Sayvel\logs\sayvel.log
//   macOS    ~/Library/Application Support/Sayvel/..., ~/Library/Logs/Sayvel/sayvel.log
//   Linux    $XDG_CONFIG_HOME/sayvel/{config.json,.sayvel.lock} (~/.config/sayvel),
//            $XDG_STATE_HOME/sayvel/sayvel.log (~/.local/state/sayvel),
//            resources in <prefix>/share/sayvel beside <prefix>/bin/sayvel
//   Resources (template, icons): the package's own data folder when it
//   reports one, else $RESOURCEPATH, else the folder above the
//   executable's joined with "Resources" (share/sayvel on Linux).
// Development mode: everything in the project directory, icons in its
// icons/ folder; nothing is created.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/platform_kind.h"

namespace sayvel::paths {

struct Environment {
  Platform platform = current_platform();
  bool installed = false;
  // Looks up an environment variable (nothing when unset).
  std::function<std::optional<std::string>(const std::string&)> get_env;
  std::string home;        // the user's home folder
  std::string executable;  // full path of the running executable
  // Development mode: the project directory (SAYVEL_PROJECT_DIR, else the
  // source tree compiled in).
  std::string project_dir;
  // Installed mode: the data folder a self-unpacking package reports, if any.
  std::optional<std::string> package_data_dir;
  // Creates a folder and its missing parents (an existing one is fine);
  // throws on failure. Empty: std::filesystem::create_directories.
  std::function<void(const std::string&)> make_dirs;
};

// The environment of the running process: installed when built with
// SAYVEL_INSTALLED, the real environment variables, home folder and
// executable.
Environment current_environment();

// Joins with the platform's separator; no normalisation.
std::string join(Platform platform, const std::string& a, const std::string& b);

// A UTF-8 path string as a filesystem path (wide on Windows).
std::filesystem::path native_path(const std::string& path);

bool is_bundled(const Environment& env);
std::string get_config_dir(const Environment& env);
std::string get_config_path(const Environment& env);
std::string get_config_example_path(const Environment& env);
std::string get_log_path(const Environment& env);
std::string get_lock_path(const Environment& env);
std::string get_icons_dir(const Environment& env);

// The same for the running process (current_environment()).
bool is_bundled();
std::string get_config_dir();
std::string get_config_path();
std::string get_config_example_path();
std::string get_log_path();
std::string get_lock_path();
std::string get_icons_dir();

}  // namespace sayvel::paths
