/*
 * Works out the program's file locations as strings from an Environment, so the paths of one
 * platform can be computed on another. The getters branch on `installed`: development mode answers
 * from the project directory, installed mode from the platform's own folders. There the getters
 * for the configuration, log and lock create the folder before they return, while those for the
 * example file and the icons only compute a path. The overloads without arguments pass on the
 * environment of the running process.
 */
#include "core/settings/paths.h"

#include "core/base/sys.h"

namespace sayvel::paths {

namespace {

const char* const APP_NAME = "Sayvel";
const char* const LINUX_APP_NAME = "sayvel";

bool is_separator(Platform platform, char c) {
  return c == '/' || (platform == Platform::windows && c == '\\');
}

std::optional<std::string> env_value(const Environment& env, const std::string& name) {
  // Without a lookup function every variable counts as unset; calling an empty std::function would
  // throw.
  if (!env.get_env) return std::nullopt;
  return env.get_env(name);
}

// The folder part of a path, as the platform's own dirname gives it: the
// separators before the last component dropped, a root kept whole.
std::string dirname(Platform platform, const std::string& path) {
  // Cuts after the last separator, then trims the separators left at the end: "/usr/bin/app" gives
  // "/usr/bin/", then "/usr/bin". A path without a separator gives an empty string.
  size_t end = path.size();
  while (end > 0 && !is_separator(platform, path[end - 1])) --end;
  std::string head = path.substr(0, end);
  size_t keep = head.size();
  while (keep > 0 && is_separator(platform, head[keep - 1])) --keep;
  if (keep == 0) return head;  // "" or the root "/"
  // The separator stays, because "C:" alone means the current folder of that drive and not its
  // root.
  if (platform == Platform::windows && keep == 2 && head[1] == ':') return head;  // "C:\"
  return head.substr(0, keep);
}

// An XDG base-directory variable: only an absolute value counts; an unset,
// empty or relative one falls back to the default under the home folder.
std::string xdg_dir(const Environment& env, const std::string& name, const std::string& fallback) {
  auto value = env_value(env, name);
  if (value && !value->empty() && value->front() == '/') return *value;
  return join(env.platform, env.home, fallback);
}

void make_dirs(const Environment& env, const std::string& dir) {
  // A supplied function replaces the file system call altogether, so nothing is created on disk
  // unless that function does it.
  if (env.make_dirs) {
    env.make_dirs(dir);
    return;
  }
  std::filesystem::create_directories(native_path(dir));
}

std::string app_data_dir(const Environment& env) {
  switch (env.platform) {
    case Platform::windows: {
      auto appdata = env_value(env, "APPDATA");
      // An unset or empty APPDATA puts the folder directly under the home folder.
      return join(env.platform, appdata && !appdata->empty() ? *appdata : env.home, APP_NAME);
    }
    case Platform::macos:
      return join(env.platform, env.home, "Library/Application Support/Sayvel");
    case Platform::linux:
      break;
  }
  return join(env.platform, xdg_dir(env, "XDG_CONFIG_HOME", ".config"), LINUX_APP_NAME);
}

std::string log_dir(const Environment& env) {
  switch (env.platform) {
    case Platform::windows:
      // Nested in the application's data folder, unlike the other two platforms, where the logs
      // have a place of their own.
      return join(env.platform, app_data_dir(env), "logs");
    case Platform::macos:
      return join(env.platform, env.home, "Library/Logs/Sayvel");
    case Platform::linux:
      break;
  }
  return join(env.platform, xdg_dir(env, "XDG_STATE_HOME", ".local/state"), LINUX_APP_NAME);
}

std::string resources_dir(const Environment& env) {
  // The first source that answers wins, so the executable's path matters only when neither of
  // these two gives a folder.
  if (env.package_data_dir) return *env.package_data_dir;
  if (auto resource_path = env_value(env, "RESOURCEPATH")) return *resource_path;
  // On Linux "/usr/bin/sayvel" gives "/usr/bin" here, then the parent "/usr", and so
  // "/usr/share/sayvel".
  std::string exe_dir = dirname(env.platform, env.executable);
  if (env.platform == Platform::linux)
    return join(env.platform, join(env.platform, dirname(env.platform, exe_dir), "share"),
                LINUX_APP_NAME);
  // The ".." stays in the result, as join does not normalise: an executable in "/A/MacOS" gives
  // "/A/MacOS/../Resources".
  return join(env.platform, join(env.platform, exe_dir, ".."), "Resources");
}

}  // namespace

// Leaves package_data_dir and make_dirs empty, so resources are looked up by RESOURCEPATH or the
// executable, and folders are created by std::filesystem.
Environment current_environment() {
  Environment env;
  env.platform = current_platform();
#if defined(SAYVEL_INSTALLED) && SAYVEL_INSTALLED
  env.installed = true;
#else
  env.installed = false;
#endif
  env.get_env = [](const std::string& name) { return sys::get_env(name); };
  env.home = sys::home_dir();
  env.executable = sys::executable_path();
  auto project = sys::get_env("SAYVEL_PROJECT_DIR");
  env.project_dir = project && !project->empty() ? *project : std::string(SAYVEL_SOURCE_DIR);
  return env;
}

std::string join(Platform platform, const std::string& a, const std::string& b) {
  // An empty first part adds no separator, which would turn a relative name into an absolute path.
  // A separator already at the end is not doubled: "/" and "x" give "/x".
  if (a.empty()) return b;
  if (is_separator(platform, a.back())) return a + b;
  return a + (platform == Platform::windows ? '\\' : '/') + b;
}

std::filesystem::path native_path(const std::string& path) {
  // The char8_t string marks the bytes as UTF-8; from a plain std::string Windows would read them
  // in the active code page.
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

bool is_bundled(const Environment& env) {
  return env.installed;
}

std::string get_config_dir(const Environment& env) {
  if (!env.installed) return env.project_dir;
  std::string dir = app_data_dir(env);
  // A failure here leaves as an exception, so an installed caller never receives the path of a
  // folder that could not be created.
  make_dirs(env, dir);
  return dir;
}

std::string get_config_path(const Environment& env) {
  return join(env.platform, get_config_dir(env), "config.json");
}

std::string get_config_example_path(const Environment& env) {
  return join(env.platform, env.installed ? resources_dir(env) : env.project_dir,
              "config.json.example");
}

std::string get_log_path(const Environment& env) {
  if (!env.installed) return join(env.platform, env.project_dir, "sayvel.log");
  std::string dir = log_dir(env);
  make_dirs(env, dir);
  return join(env.platform, dir, "sayvel.log");
}

std::string get_lock_path(const Environment& env) {
  if (!env.installed) return join(env.platform, env.project_dir, ".sayvel.lock");
  // The same folder as the configuration, on Linux too, where the log goes to the state folder
  // instead.
  std::string dir = app_data_dir(env);
  make_dirs(env, dir);
  return join(env.platform, dir, ".sayvel.lock");
}

std::string get_icons_dir(const Environment& env) {
  return join(env.platform, env.installed ? resources_dir(env) : env.project_dir, "icons");
}

// These overloads read the environment anew at each call, so a variable changed in between can
// change the answer.
bool is_bundled() {
  return is_bundled(current_environment());
}
std::string get_config_dir() {
  return get_config_dir(current_environment());
}
std::string get_config_path() {
  return get_config_path(current_environment());
}
std::string get_config_example_path() {
  return get_config_example_path(current_environment());
}
std::string get_log_path() {
  return get_log_path(current_environment());
}
std::string get_lock_path() {
  return get_lock_path(current_environment());
}
std::string get_icons_dir() {
  return get_icons_dir(current_environment());
}

}  // namespace sayvel::paths
